/*
 * Runs `SlashCompleter` on typed lines and compares the flattened suggestions, with the cursor at
 * the end of the text. The fixture gives it a workspace with two directories and a file, one
 * working local model source and a failing cloud source. The tests go through slash commands,
 * their arguments, plain shell lines and @ mentions, then check the two helpers that find a
 * mention before the cursor and strip mentions from a line.
 */
#include "cli/palette/completion.hpp"

#include <gtest/gtest.h>

#include "cli/commandes/banc.hpp"
#include "cli/palette/aide_palette.hpp"
#include "outils/fixtures.hpp"

namespace velmora::palette {
namespace {

using test_aide::ListeFixe;
using test_aide::textes;
using test_aide::Vu;
using V = std::vector<std::string>;

// `banc` must stay declared before `c`, since the completer is built from the bench's session and
// members are initialised in declaration order.
struct Completeur : ::testing::Test {
  commandes::test_banc::Banc banc;
  SlashCompleter c{*banc.session};

  void SetUp() override {
    banc.espace.creer_dossier("src");
    banc.espace.creer_dossier("mon dossier");
    banc.espace.ecrire("README.md", "");
    banc.agent->_local_client.set(std::make_shared<ListeFixe>(V{"m", "mistral:7b"}));
    // The cloud source fails throughout, so the model suggestions below also show that one failing
    // source does not hide the other.
    banc.agent->_cloud_client.set(std::make_shared<ListeFixe>(V{}, true));
  }

  // The receiver returns true each time, so the completer is never asked to stop early and the
  // result is the full list.
  std::vector<Vu> completer(const std::string& avant, bool tab = false) {
    std::vector<Vu> r;
    c.get_completions(terminal::Document{avant, avant.size()}, terminal::EvenementCompletion{tab},
                      [&](terminal::ElementCompletion&& e) {
                        r.push_back(test_aide::vu(e));
                        return true;
                      });
    return r;
  }
  V t(const std::string& avant, bool tab = false) { return textes(completer(avant, tab)); }
};

// The start offset is negative and counts back from the cursor over the text to replace: -1 for
// "/", -3 for "/he". Command names match by case, blanks before them are accepted, and a fully
// typed command is still offered until a space follows it.
TEST_F(Completeur, MotsDeCommande) {
  const auto tous = completer("/");
  ASSERT_EQ(tous.size(), 21u);
  EXPECT_EQ(tous[0], (Vu{"/help ", -1, " ◈ ", "class:palette-icon-help", "/help", "class:palette-cmd",
                         "aide — Aide complète des commandes"}));
  EXPECT_EQ(t("/p"), (V{"/pwd ", "/path ", "/plan "}));
  const auto he = completer("/he");
  ASSERT_EQ(he.size(), 1u);
  EXPECT_EQ(he[0].debut, -3);
  EXPECT_TRUE(t("/HE").empty());
  EXPECT_EQ(t("  /he"), V{"/help "});
  EXPECT_EQ(t("/history"), V{"/history "});
  EXPECT_EQ(t("/ls"), V{"/ls "});
  EXPECT_TRUE(t("/help ").empty());
  EXPECT_TRUE(t("/inconnu ").empty());
}

// What is offered depends on the position of the argument. A subcommand that is complete ends the
// suggestions, while `/find` and `/grep` take a pattern first and a path second, then nothing
// more.
TEST_F(Completeur, SousCommandesArgumentsEtChemins) {
  EXPECT_EQ(t("/history "), (V{"summary ", "show ", "clear "}));
  const auto s = completer("/history s");
  EXPECT_EQ(textes(s), (V{"summary ", "show "}));
  EXPECT_EQ(s[0].debut, -1);
  EXPECT_TRUE(t("/history show ").empty());
  // Unlike the command word being completed, the command that owns the arguments is recognised in
  // capitals too.
  EXPECT_EQ(t("/HISTORY "), (V{"summary ", "show ", "clear "}));
  EXPECT_EQ(t("/model "), (V{"list ", "m ", "mistral:7b "}));
  EXPECT_EQ(t("/model mi"), (V{"mistral:7b "}));
  EXPECT_EQ(t("/model l"), (V{"list "}));
  EXPECT_TRUE(t("/model list ").empty());
  EXPECT_EQ(t("/find ").size(), 10u);
  EXPECT_EQ(t("/export ").size(), 5u);
  EXPECT_EQ(t("/find *.py "), (V{"mon dossier/", "src/", "README.md "}));
  const auto place = completer("/grep TODO sr");
  ASSERT_EQ(place.size(), 1u);
  EXPECT_EQ(place[0].debut, -2);
  EXPECT_TRUE(t("/find *.py src ").empty());
  EXPECT_EQ(t("/ls "), (V{"mon dossier/", "src/", "README.md "}));
  // For `/ls` the rest of the line is one path, blanks included, so "mon d" is replaced as a
  // whole, 5 characters.
  const auto espace = completer("/ls mon d");
  ASSERT_EQ(espace.size(), 1u);
  EXPECT_EQ(espace[0].texte, "mon dossier/");
  EXPECT_EQ(espace[0].debut, -5);
  // Des blancs avant le mot de commande : la queue d'un chemin est vide.
  EXPECT_EQ(t(" /read RE"), (V{"mon dossier/", "src/", "README.md "}));
  // Une mention l'emporte sur la commande.
  const auto m = completer("/read @RE");
  ASSERT_EQ(m.size(), 1u);
  // The offset covers the @ as well, -3 for "@RE", because the inserted text carries its own @.
  EXPECT_EQ(m[0], (Vu{"@README.md ", -3, " ▸ ", "class:palette-icon-file", "@README.md", "class:palette-sub",
                      "fichier"}));
}

TEST_F(Completeur, LignesDuShell) {
  banc.espace.creer_dossier("src/sous");
  banc.espace.ecrire("src/a.txt", "");
  // A single letter stays silent unless Tab is pressed, whereas two letters are enough for a verb.
  // Ordinary sentences and comments get nothing. After a verb, the previous word decides: "head -n
  // " offers counts, "find src -name " offers patterns, and "find src -type d " returns to the
  // options once the value is given.
  const struct {
    std::string ligne;
    V attendu;
    bool tab = false;
  } cas[] = {
      {"", {}},
      {"   ", {}},
      {"# ls", {}},
      {"l", {}},
      {"l", {"ls ", "ll ", "la "}, true},
      {"gr", {"grep "}},
      {"xyz", {}, true},
      {"ls", {"ls "}},
      {"explique ce fichier", {}},
      {"LS ", {"mon dossier/", "src/", "README.md "}},
      {"cs ", {"mon dossier/", "src/"}},
      {"cat RE", {"README.md "}},
      {"head -", {"-n "}},
      {"head -n ", {"10 ", "20 ", "50 "}},
      {"head -n 2", {"20 "}},
      {"head -n 7", {}},
      {"tail -f ", {"mon dossier/", "src/", "README.md "}},
      {"echo -", {}},
      {"find ", {"mon dossier/", "src/"}},
      {"find src ", {"-name ", "-iname ", "-type ", "-maxdepth "}},
      {"find src -type d ", {"-name ", "-iname ", "-type ", "-maxdepth "}},
      {"find src -name ", {"* ", "*.py ", "*.md ", "*.json ", "*.txt ", "*.js ", "*.ts "}},
      {"grep TO", {"TODO "}},
      {"grep -n ", {"TODO ", "FIXME ", "import ", "def ", "class ", "error ", "raise "}},
      {"grep TODO src/", {"src/sous/", "src/a.txt "}},
      {"pwd ", {}},
      {"env ", {}},
      {"cls ", {}},
  };
  for (const auto& k : cas) EXPECT_EQ(t(k.ligne, k.tab), k.attendu) << "« " << k.ligne << " »";
  const auto options = completer("ll -");
  ASSERT_EQ(options.size(), 8u);
  EXPECT_EQ(options[0].icone, " ⚙ ");
  EXPECT_EQ(options[0].classe_icone, "class:palette-icon-meta");
  EXPECT_EQ(completer("cat RE")[0].debut, -2);
  // The argument of `which` is itself a verb.
  EXPECT_EQ(t("which ").size(), 39u);
  EXPECT_EQ(t("which ")[0], "cd ");
  test::VariablesEnv env;
  env.poser("PALETTE_ESSAI", "1");
  EXPECT_EQ(t("printenv PALETTE_E"), V{"PALETTE_ESSAI "});
}

// A mention starts at the beginning of the line or after a blank, and the next blank ends it. In
// "@x voir a@s" the first mention is over and the second @ sits inside a word, so nothing is
// offered.
TEST_F(Completeur, MentionsDeChemins) {
  EXPECT_EQ(t("voir @"), (V{"@mon dossier/", "@src/", "@README.md "}));
  const auto m = completer("@s");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], (Vu{"@src/", -2, " ▸ ", "class:palette-icon-dir", "@src/", "class:palette-sub", "dossier"}));
  EXPECT_TRUE(t("a@s").empty());
  EXPECT_TRUE(t("@src/a b").empty());
  EXPECT_TRUE(t("@x voir a@s").empty());
}

// With both sources down, the fixed subcommand and the active model "m" remain.
TEST_F(Completeur, SourceQuiEchoueNeFaitPasEchouer) {
  banc.agent->_local_client.set(std::make_shared<ListeFixe>(V{}, true));
  EXPECT_EQ(t("/model "), (V{"list ", "m "}));
}

TEST(Mentions, ReperageEtRetrait) {
  EXPECT_EQ(_mention_avant_curseur("voir @src/a"), "src/a");
  // An empty mention differs from no mention: after a lone @ the result holds an empty string,
  // which lets the completer list the root.
  EXPECT_EQ(_mention_avant_curseur("voir @"), "");
  EXPECT_EQ(_mention_avant_curseur("x\t@a"), "a");
  EXPECT_FALSE(_mention_avant_curseur("a@b"));
  EXPECT_FALSE(_mention_avant_curseur("sans"));
  EXPECT_FALSE(_mention_avant_curseur("@a b"));
  // The @ goes only when it starts a word and something follows it. Thus "@x@y" loses its first @
  // alone, "(@a)" and a lone @ stay, and a non-breaking space counts as a blank.
  const std::pair<std::string, std::string> cas[] = {
      {"@src/main.py explique", "src/main.py explique"},
      {"voir @a et @b", "voir a et b"},
      {"mail a@b.fr", "mail a@b.fr"},
      {"(@a)", "(@a)"},
      {"fin @", "fin @"},
      {"@ seul", "@ seul"},
      {"@x@y", "x@y"},
      {"a\t@b\n@c", "a\tb\nc"},
      {"\u00a0@é", "\u00a0é"},
      {"@", "@"},
  };
  for (const auto& [entree, sortie] : cas) EXPECT_EQ(sans_mentions(entree), sortie) << entree;
}

}  // namespace
}  // namespace velmora::palette
