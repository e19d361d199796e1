/*
 * Checks the slash-command tables against literal lists, so adding, renaming or moving a command
 * means updating the lists here. The first test fixes the groups, the order of the commands and
 * the lookup results. The second takes the command names as reference, requires the side tables to
 * use no other name, then fixes some of their entries.
 */
#include "cli/commandes/registre.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::commandes {
namespace {

// Keeps the table's own iteration order, so comparing the result with a vector checks order as
// well as content.
std::vector<std::string> cles(const Ordonne<std::string>& t) {
  std::vector<std::string> r;
  for (const auto& [k, v] : t) r.push_back(k);
  return r;
}

TEST(Registre, VingtEtUneCommandesDansLOrdreDesGroupes) {
  std::vector<std::string> groupes;
  for (const auto& [g, c] : COMMAND_GROUPS()) groupes.push_back(g);
  EXPECT_EQ(groupes, (std::vector<std::string>{"Général", "Workspace", "Session IA", "Modèle & config"}));
  EXPECT_EQ(cles(COMMANDS()),
            (std::vector<std::string>{"/help", "/status", "/clear", "/version", "/pwd", "/path", "/ls", "/tree",
                                      "/find", "/read", "/grep", "/reset", "/history", "/plan", "/export", "/model",
                                      "/cloud", "/mcp", "/run", "/tools", "/config"}));
  EXPECT_EQ(*chercher(COMMANDS(), "/mcp"), "Serveurs MCP (list, add, tools, …)");
  EXPECT_EQ(*chercher(COMMANDS(), "/clear"), "Effacer l'écran");
  // An unknown key gives a null pointer rather than an exception, so a result must be tested
  // before it is dereferenced.
  EXPECT_EQ(chercher(COMMANDS(), "/nope"), nullptr);
}

TEST(Registre, TablesAnnexesSurLesVingtEtUneCommandes) {
  const auto connues = cles(COMMANDS());
  const std::set<std::string> mots(connues.begin(), connues.end());
  for (const auto& [k, v] : SUBCOMMANDS()) EXPECT_TRUE(mots.count(k)) << k;
  for (const auto& [k, v] : STATIC_ARGS()) EXPECT_TRUE(mots.count(k)) << k;
  for (const auto* ens : {&PATH_COMMANDS(), &FILE_COMMANDS(), &PATTERN_COMMANDS()})
    for (const auto& k : *ens) EXPECT_TRUE(mots.count(k)) << k;
  std::vector<std::string> avec_sous;
  for (const auto& [k, v] : SUBCOMMANDS()) avec_sous.push_back(k);
  // This order is the side table's own: /run comes last here but before /config in COMMANDS.
  EXPECT_EQ(avec_sous, (std::vector<std::string>{"/history", "/model", "/cloud", "/mcp", "/config", "/run"}));
  EXPECT_EQ(cles(*chercher(SUBCOMMANDS(), "/model")), std::vector<std::string>{"list"});
  EXPECT_EQ(cles(*chercher(SUBCOMMANDS(), "/cloud")),
            (std::vector<std::string>{"login", "register", "logout", "status", "usage"}));
  EXPECT_EQ(cles(*chercher(SUBCOMMANDS(), "/run")), (std::vector<std::string>{"ask", "auto", "smart", "clear"}));
  const auto grep = cles(*chercher(STATIC_ARGS(), "/grep"));
  // The trailing spaces in "import ", "def ", "class " and "raise " are part of the values.
  EXPECT_EQ(grep, (std::vector<std::string>{"TODO", "FIXME", "import ", "def ", "class ", "error", "raise "}));
  EXPECT_EQ(cles(*chercher(STATIC_ARGS(), "/find")).size(), 10u);
  EXPECT_EQ(chercher(STATIC_ARGS(), "/export")->back(), (std::pair<std::string, std::string>{"history.md", "historique Markdown"}));
}

}  // namespace
}  // namespace velmora::commandes
