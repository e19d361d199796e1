/*
 * Pins the contents of the shell's verb tables and the lookup that reduces a typed word to its
 * verb. The first test cross-checks the tables against one another, the second fixes the order of
 * the menu entries, and the third runs canonical_verb over sample words. Sizes are written out, so
 * adding an entry to a counted table calls for a change here too.
 */
#include "cli/shell/verbes.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

TEST(VerbesShell, TablesCoherentes) {
  std::set<std::string, std::less<>> cles;
  for (const auto& [verbe, description] : SHELL_COMMANDS) {
    cles.insert(verbe);
    EXPECT_FALSE(description.empty()) << verbe;
  }
  // A set drops repeats: a verb listed twice in SHELL_COMMANDS would leave 38 names in cles for 39
  // rows, and the comparison with SHELL_VERBS would fail.
  EXPECT_EQ(SHELL_COMMANDS.size(), 39u);
  EXPECT_EQ(cles, SHELL_VERBS);
  EXPECT_EQ(SHELL_VERBS.size(), 39u);

  // Les alias sont des verbes, et leur expansion commence par un verbe qui n'est pas un alias.
  ASSERT_EQ(ALIASES.size(), 4u);
  for (const auto& [alias, expansion] : ALIASES) {
    EXPECT_EQ(SHELL_VERBS.count(alias), 1u) << alias;
    // For "ls -la" the head is "ls"; without a space, find returns npos and substr keeps the whole
    // expansion.
    const std::string tete = expansion.substr(0, expansion.find(' '));
    EXPECT_EQ(SHELL_VERBS.count(tete), 1u);
    EXPECT_EQ(chercher(ALIASES, tete), nullptr);
  }
  // Les tables d'arguments ne sont indexées que par des verbes canoniques.
  auto canonique = [](const std::string& v) { return SHELL_VERBS.count(v) == 1 && chercher(ALIASES, v) == nullptr; };
  EXPECT_EQ(SHELL_ARG_KIND.size(), 24u);
  for (const auto& [v, sorte] : SHELL_ARG_KIND) {
    EXPECT_TRUE(canonique(v)) << v;
    EXPECT_TRUE(std::set<std::string>({"dirs", "paths", "find", "grep", "verbs", "env"}).count(sorte)) << v;
  }
  std::size_t paires = 0;
  for (const auto& [v, options] : SHELL_FLAGS) {
    EXPECT_TRUE(canonique(v)) << v;
    paires += options.size();
  }
  EXPECT_EQ(SHELL_FLAGS.size(), 15u);
  EXPECT_EQ(paires, 52u);
  // Toute option qui a des valeurs figure dans les options du même verbe.
  for (const auto& [v, options] : SHELL_FLAG_VALUES) {
    EXPECT_TRUE(canonique(v)) << v;
    const Paires* liste = chercher(SHELL_FLAGS, v);
    // ASSERT leaves the test here because the loop below dereferences liste.
    ASSERT_NE(liste, nullptr) << v;
    for (const auto& [option, valeurs] : options) {
      EXPECT_NE(chercher(*liste, option), nullptr) << v << " " << option;
      EXPECT_FALSE(valeurs.empty());
    }
  }
}

TEST(VerbesShell, OrdreDesMenus) {
  EXPECT_EQ(SHELL_COMMANDS.front().first, "cd");
  EXPECT_EQ(SHELL_COMMANDS[4], (std::pair<std::string, std::string>{"ll", "Alias de ls -la"}));
  EXPECT_EQ(SHELL_COMMANDS.back(), (std::pair<std::string, std::string>{"help", "Aide des modes shell / / / agent"}));
  std::string ls;
  // Joining the names into one string checks their order, number and spelling in a single
  // comparison.
  for (const auto& [o, d] : *chercher(SHELL_FLAGS, "ls")) ls += o + " ";
  EXPECT_EQ(ls, "-l -a -A -la -h -R -t -1 ");
  std::string noms;
  for (const auto& [v, d] : *chercher(*chercher(SHELL_FLAG_VALUES, "find"), "-name")) noms += v + " ";
  EXPECT_EQ(noms, "* *.py *.md *.json *.txt *.js *.ts ");
  ASSERT_EQ(SHELL_GREP_PATTERNS.size(), 7u);
  EXPECT_EQ(SHELL_GREP_PATTERNS[3].first, "def ");
  // The trailing space belongs to the pattern, hence a length of 4.
  EXPECT_EQ(SHELL_GREP_PATTERNS[3].first.size(), 4u);
  EXPECT_EQ(SHELL_GREP_PATTERNS.back(), (std::pair<std::string, std::string>{"raise ", "exceptions"}));
}

TEST(VerbesShell, VerbeCanonique) {
  // Case is folded for aliases too ("LA" gives "ls"), an unknown word comes back in lower case,
  // and blanks alone give an empty verb.
  const std::pair<const char*, const char*> cas[] = {
      {"cs", "cd"}, {"ll", "ls"}, {"LA", "ls"}, {"Cls", "clear"}, {"GREP", "grep"}, {"tree", "tree"},
      {"Inconnu", "inconnu"}, {"", ""}, {"  ", ""},
  };
  for (const auto& [mot, attendu] : cas) EXPECT_EQ(canonical_verb(mot), attendu) << mot;
}

}  // namespace
}  // namespace velmora::shell
