/*
 * Checks the system prompt built for the file agent, both its separate text blocks and the
 * assembled result. Exact lengths and newline counts detect any change in wording, while substring
 * searches check which blocks appear in each mode and in what order. The mode depends on read-only
 * access and on a sandbox setting with three states: on, off and unspecified. Changing a block
 * means updating its own row and the total of each prompt that includes it.
 */
#include "filesystem/outils/consigne.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "socle/texte.hpp"

namespace c = velmora::consigne;
using velmora::texte::longueur;

namespace {

std::size_t sauts(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

// An unspecified sandbox is a state of its own, not another way to say false: in write mode it
// yields a different text.
std::string prompt(bool lecture, std::optional<bool> sandbox, const std::string& ws = "/w") {
  return c::build_system_prompt(ws, {.read_only = lecture, .sandbox = sandbox});
}

}  // namespace

TEST(Consigne, LongueursDesBlocs) {
  struct Cas {
    const char* nom;
    const char* texte;
    std::size_t caracteres, lignes;
  };
  const std::vector<Cas> cas = {
      {"_GUIDE_LECTURE", c::_GUIDE_LECTURE, 758, 12},   {"_GUIDE_OUTILS", c::_GUIDE_OUTILS, 915, 10},
      {"_REGLE_PLAN", c::_REGLE_PLAN, 368, 2},          {"_REGLE_ORCHESTRE", c::_REGLE_ORCHESTRE, 413, 2},
      {"_REGLE_SEARCH", c::_REGLE_SEARCH, 120, 1},      {"_REGLE_DEPENDANCES", c::_REGLE_DEPENDANCES, 801, 6},
      {"_REGLE_FICHIERS", c::_REGLE_FICHIERS, 599, 4},  {"_REGLE_MCP", c::_REGLE_MCP, 347, 1},
      {"_FIN_ANALYSE", c::_FIN_ANALYSE, 120, 2},        {"_FIN_CODE", c::_FIN_CODE, 248, 2},
  };
  for (const auto& k : cas) {
    EXPECT_EQ(longueur(k.texte), k.caracteres) << k.nom;
    EXPECT_EQ(sauts(k.texte), k.lignes) << k.nom;
  }
}

TEST(Consigne, LongueursEtFormeDesTroisPrompts) {
  const std::string ws = "/home/é l/projet";
  const std::size_t n = longueur(ws);
  struct Cas {
    bool lecture;
    std::optional<bool> sandbox;
    std::size_t caracteres, lignes;
  };
  // In read-only mode the sandbox setting has no effect, hence the same totals three times. In
  // write mode the lengths differ, 4511, 4449 and 4448, but the number of lines stays at 42.
  for (const auto& k : std::vector<Cas>{{true, std::nullopt, 2101, 26},
                                        {true, true, 2101, 26},
                                        {true, false, 2101, 26},
                                        {false, true, 4511, 42},
                                        {false, false, 4449, 42},
                                        {false, std::nullopt, 4448, 42}}) {
    const std::string p = prompt(k.lecture, k.sandbox, ws);
    // The totals exclude the workspace path, whose length is added once. The path used here
    // contains an accent and a space, and must be inserted unchanged.
    EXPECT_EQ(longueur(p), k.caracteres + n);
    EXPECT_EQ(sauts(p), k.lignes);
    EXPECT_EQ(p.rfind("Tu es Velmora, un agent de code local.\nEspace de travail : " + ws + "\n\n", 0), 0u);
    EXPECT_EQ(p.back(), '\n');
    EXPECT_EQ(p.find('\t'), std::string::npos);
    EXPECT_EQ(p.find(" \n"), std::string::npos);
    const std::string fin = k.lecture ? c::_FIN_ANALYSE : c::_FIN_CODE;
    EXPECT_EQ(p.substr(p.size() - fin.size()), fin);
  }
  EXPECT_EQ(prompt(true, true), prompt(true, std::nullopt));
}

TEST(Consigne, ContenuSelonLeMode) {
  const std::string lecture = prompt(true, false);
  // In read-only mode the search rule follows the plan rule with no newline added between them,
  // unlike in the write-mode sequence below.
  EXPECT_NE(lecture.find(std::string(c::_REGLE_PLAN) + c::_REGLE_SEARCH + "\n" + c::_REGLE_MCP), std::string::npos);
  for (const char* absent : {c::_REGLE_ORCHESTRE, c::_REGLE_DEPENDANCES, c::_REGLE_FICHIERS, "- run :"})
    EXPECT_EQ(lecture.find(absent), std::string::npos) << absent;

  const std::string confine = prompt(false, true), direct = prompt(false, false), autre = prompt(false, std::nullopt);
  // Pins one unbroken run of blocks up to the end of the prompt. A block inserted between two
  // others, or a lost separator, makes the search fail.
  EXPECT_NE(confine.find(std::string("avec brief autonome.\n") + c::_RUN_CONFINE + "\n" + c::_REGLE_PLAN + "\n" +
                         c::_REGLE_ORCHESTRE + "\n" + c::_REGLE_SEARCH + "\n" + c::_REGLE_DEPENDANCES + "\n" +
                         c::_REGLE_FICHIERS + "\n" + c::_REGLE_MCP + c::_FIN_CODE),
            std::string::npos);
  // This sentence belongs to the unspecified state, where the prompt cannot tell whether commands
  // will be confined.
  const std::string bwrap = "Peut être confiné via bubblewrap selon la config.";
  const std::string delai = "Un délai renvoie la sortie déjà produite.";
  EXPECT_NE(autre.find(bwrap), std::string::npos);
  EXPECT_EQ(direct.find(bwrap), std::string::npos);
  EXPECT_EQ(confine.find(delai), std::string::npos);
  EXPECT_NE(direct.find(delai), std::string::npos);
  EXPECT_NE(direct.find("pas de sandbox OS"), std::string::npos);
  EXPECT_EQ(autre.find("pas de sandbox OS"), std::string::npos);
  EXPECT_NE(confine.find("HOME isolé"), std::string::npos);
}
