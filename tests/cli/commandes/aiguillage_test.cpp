/*
 * Checks the path from a typed line to a command: splitting it into words, recognising the leading
 * slash, matching words to handlers, and reporting lines that cannot be run. The splitting and
 * table tests call their functions directly. The last two go through Banc, whose lancer() runs a
 * line and returns both streams separately.
 */
#include "cli/commandes/aiguillage.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/commandes/banc.hpp"
#include "cli/commandes/registre.hpp"

namespace velmora::commandes {
namespace {

using test_banc::Banc;
using V = std::vector<std::string>;

TEST(Decoupe, MotsCommeUnShell) {
  struct Cas {
    std::string ligne;
    V mots;
  };
  // Quotes join a word rather than delimit it, so a"b c"d is the single word ab cd, and an empty
  // pair still yields an empty word. Inside double quotes a backslash escapes only a quote or
  // another backslash in these rows: \n keeps both characters. Nothing is expanded, and # starts
  // no comment.
  const std::vector<Cas> cas = {
      {"/find \"a b\" src", {"/find", "a b", "src"}},
      {"/grep #define", {"/grep", "#define"}},
      {"  /Help  ", {"/Help"}},
      {"a\tb\r\nc", {"a", "b", "c"}},
      {"'it''s' x", {"its", "x"}},
      {"\"it's\"", {"it's"}},
      {"a\"b c\"d", {"ab cd"}},
      {"''", {""}},
      {"/path \"\"", {"/path", ""}},
      {"a\\ b", {"a b"}},
      {"\"x\\\"y\\\\z\\n\"", {"x\"y\\z\\n"}},
      {"'a\\b'", {"a\\b"}},
      {"$HOME ~ *.md", {"$HOME", "~", "*.md"}},
      {"é «x»", {"é", "«x»"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cas) EXPECT_EQ(decouper_ligne(c.ligne), c.mots) << c.ligne;
  struct Faute {
    std::string ligne;
    std::string message;
  };
  for (const Faute& f : {Faute{"/find \"abc", "No closing quotation"}, {"'abc", "No closing quotation"},
                         {"abc\\", "No escaped character"}, {"\"abc\\", "No escaped character"}}) {
    try {
      decouper_ligne(f.ligne);
      ADD_FAILURE() << f.ligne;
    } catch (const ErreurSyntaxe& e) {
      EXPECT_EQ(std::string(e.what()), f.message) << f.ligne;
    }
  }
}

TEST(Aiguillage, EstUneCommande) {
  EXPECT_TRUE(is_command("  /ls"));
  EXPECT_TRUE(is_command("/"));
  EXPECT_FALSE(is_command("ls /tmp"));
  EXPECT_FALSE(is_command(""));
  EXPECT_FALSE(is_command("   "));
}

TEST(Aiguillage, TableDesGestionnairesEgaleAuRegistre) {
  V mots, registre;
  for (const auto& [mot, g] : table_gestionnaires()) {
    mots.push_back(mot);
    EXPECT_NE(g, nullptr) << mot;
  }
  for (const auto& [mot, d] : COMMANDS()) registre.push_back(mot);
  // Vector equality also compares order, so a handler table with the right words in another
  // sequence fails.
  EXPECT_EQ(mots, registre);
}

void gestionnaire_essai(Session&, const std::vector<std::string>&) {}

// Un mot sans gestionnaire, ou un gestionnaire sans mot, arrête la construction de la table (que le
// lancement fait avant toute commande) ; accordés, la table suit l'ordre des mots.
TEST(Aiguillage, DesaccordArreteLaTable) {
  // The map is unordered, so the order checked below can only come from the word list.
  const std::unordered_map<std::string_view, Gestionnaire> par_mot{{"/a", gestionnaire_essai},
                                                                    {"/b", gestionnaire_essai}};
  const TableGestionnaires t = _accorder({"/b", "/a"}, par_mot);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].first, "/b");
  EXPECT_EQ(t[1].first, "/a");
  try {
    _accorder({"/a", "/b", "/c"}, par_mot);
    ADD_FAILURE() << "mot sans gestionnaire accepté";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "commande sans gestionnaire : /c");
  }
  // Here /b has a handler but no word in the list, the opposite mismatch.
  EXPECT_THROW(_accorder({"/a"}, par_mot), std::logic_error);
  EXPECT_NO_THROW(preparer_aiguillage());
}

TEST(Aiguillage, FautesEtCommandesInconnues) {
  Banc b;
  struct Cas {
    std::string ligne;
    std::string err;
  };
  // The unknown word is echoed in lower case without its arguments, and a blank line is silently
  // ignored.
  for (const Cas& c : {Cas{"/", "Commande inconnue: / — /help\n"},
                       {"/nope", "Commande inconnue: /nope — /help\n"},
                       {"/NOPE x", "Commande inconnue: /nope — /help\n"},
                       {"/find \"a", "Syntaxe invalide: No closing quotation\n"},
                       {"/read x\\", "Syntaxe invalide: No escaped character\n"},
                       {"   ", ""}}) {
    const auto s = b.lancer(c.ligne);
    EXPECT_EQ(s.err, c.err) << c.ligne;
    EXPECT_EQ(s.out, "") << c.ligne;
  }
}

TEST(Aiguillage, MotDeCommandeEnMinusculesArgumentsIntacts) {
  Banc b;
  const auto aide = b.lancer("  /Help  ");
  EXPECT_EQ(aide.err, "");
  // rfind with position 0 tests a prefix, which leaves the rest of the help text free to change.
  EXPECT_EQ(aide.out.rfind("[■] Velmora — commandes /\n", 0), 0u);
  b.agent->history = test_banc::Json::array(
      {{{"role", "system"}, {"content", "S"}}, {{"role", "user"}, {"content", "q"}}, {{"role", "assistant"}, {"content", "r"}}});
  // SHOW garde sa casse et reste la vue liste ; 1 limite à un message.
  EXPECT_EQ(b.lancer("/HISTORY SHOW 1").out, "[■] Derniers 1 message(s)\n\n  assistant: r\n\n");
}

}  // namespace
}  // namespace velmora::commandes
