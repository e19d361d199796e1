/*
 * Exercises the suggestion generators one by one, without the completer that chooses between them.
 * Each generator takes a fragment and pushes elements into a receiver, whose boolean answer says
 * whether to go on. `collecter` always answers yes and returns the flattened elements; the last
 * test answers no to check the early stop.
 */
#include "cli/palette/suggestions.hpp"

#include <gtest/gtest.h>

#include "cli/commandes/banc.hpp"
#include "cli/commandes/registre.hpp"
#include "cli/palette/aide_palette.hpp"
#include "outils/fixtures.hpp"

namespace velmora::palette {
namespace {

using test_aide::collecter;
using test_aide::ListeFixe;
using test_aide::textes;
using test_aide::Vu;

// Without a given start, the offset is minus the fragment length: -1 for "l", 0 for an empty
// fragment, -2 for "gr". A given start, such as 5 for "ech", is passed through unchanged. The
// boolean decides whether a space follows the inserted verb, and matching respects case.
TEST(Suggestions, VerbesDuShell) {
  const auto l = collecter([](auto r) { yield_shell_verbs("l", std::nullopt, true, r); });
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], (Vu{"ls ", -1, " ▸ ", "class:palette-icon-path", "ls", "class:palette-cmd",
                      "lister — Lister un répertoire"}));
  EXPECT_EQ(l[1].meta, "alias → ls -la");
  EXPECT_EQ(l[2].meta, "alias → ls -A");
  EXPECT_TRUE(collecter([](auto r) { yield_shell_verbs("LS", std::nullopt, true, r); }).empty());
  const auto tous = collecter([](auto r) { yield_shell_verbs("", std::nullopt, true, r); });
  ASSERT_EQ(tous.size(), 39u);
  EXPECT_EQ(tous[0].debut, 0);
  const auto gr = collecter([](auto r) { yield_shell_verbs("gr", std::nullopt, false, r); });
  ASSERT_EQ(gr.size(), 1u);
  EXPECT_EQ(gr[0].texte, "grep");
  EXPECT_EQ(gr[0].debut, -2);
  const auto echo = collecter([](auto r) { yield_shell_verbs("ech", 5, true, r); });
  ASSERT_EQ(echo.size(), 1u);
  // `echo` has no entry in the shell icon table, so it gets the neutral bullet and the meta class.
  EXPECT_EQ(echo[0], (Vu{"echo ", 5, " • ", "class:palette-icon-meta", "echo", "class:palette-cmd",
                         "shell — Afficher du texte"}));
}

// The caller supplies the start offset here; the generators only filter by prefix and do not
// compute it.
TEST(Suggestions, SousCommandesEtArgumentsProposes) {
  const auto* run = commandes::chercher(commandes::SUBCOMMANDS(), "/run");
  ASSERT_NE(run, nullptr);
  const auto l = collecter([&](auto r) { yield_subcommands(*run, 0, "", r); });
  EXPECT_EQ(textes(l), (std::vector<std::string>{"ask ", "auto ", "smart ", "clear "}));
  EXPECT_EQ(l[0], (Vu{"ask ", 0, " • ", "class:palette-icon-ext", "ask", "class:palette-sub",
                      "ask — Demander avant chaque run"}));
  EXPECT_EQ(l[3].icone, " × ");
  EXPECT_EQ(l[3].meta, "vider — Effacer les motifs de session");
  const auto imp = collecter([](auto r) { yield_static("/grep", -3, "imp", r); });
  ASSERT_EQ(imp.size(), 1u);
  EXPECT_EQ(imp[0], (Vu{"import ", -3, " ▸ ", "class:palette-icon-fs", "import", "class:palette-sub", "imports"}));
  // A word typed in full is still offered, which lets the user accept it and gain the trailing
  // space.
  EXPECT_EQ(collecter([](auto r) { yield_static("/grep", -4, "TODO", r); }).size(), 1u);
  // A command with no fixed arguments yields nothing rather than failing.
  EXPECT_TRUE(collecter([](auto r) { yield_static("/help", 0, "", r); }).empty());
  const auto opt = collecter([](auto r) { yield_pairs({{"-n", "numéros"}}, 0, "", r, "⚙", "palette-icon-meta"); });
  EXPECT_EQ(opt[0], (Vu{"-n ", 0, " ⚙ ", "class:palette-icon-meta", "-n", "class:palette-sub", "numéros"}));
}

TEST(Suggestions, VariablesDEnvironnement) {
  test::VariablesEnv env;
  // The zero padding makes text order match numeric order, so the limit of 40 out of 45 must end
  // exactly at number 39. The offset -11 is the length of the typed prefix.
  for (int i = 0; i < 45; ++i) env.poser("VELMORA_ZZ_" + std::string(i < 10 ? "0" : "") + std::to_string(i), "x");
  const auto l = collecter([](auto r) { yield_env(-11, "VELMORA_ZZ_", r); });
  ASSERT_EQ(l.size(), 40u);
  EXPECT_EQ(l[0], (Vu{"VELMORA_ZZ_00 ", -11, " ⚙ ", "class:palette-icon-meta", "VELMORA_ZZ_00", "class:palette-sub",
                      "variable d'environnement"}));
  EXPECT_EQ(l[39].libelle, "VELMORA_ZZ_39");
  // The generator does not strip a dollar sign; the fragment must be the bare name.
  EXPECT_TRUE(collecter([](auto r) { yield_env(0, "$VELMORA_ZZ", r); }).empty());
}

TEST(Suggestions, ModelesEtChemins) {
  commandes::test_banc::Banc banc;
  banc.agent->_local_client.set(std::make_shared<ListeFixe>(std::vector<std::string>{"m", "m:latest"}));
  banc.agent->_cloud_client.set(std::make_shared<ListeFixe>(std::vector<std::string>{}, true));
  const auto l = collecter([&](auto r) { yield_models(*banc.session, 0, "", r); });
  ASSERT_EQ(l.size(), 2u);
  // The active mark needs the exact name: "m" has it, "m:latest" does not.
  EXPECT_EQ(l[0], (Vu{"m ", 0, " ◇ ", "class:palette-icon-model", "m", "class:palette-sub", "modèle Ollama ◀ actif"}));
  EXPECT_EQ(l[1].meta, "modèle Ollama");
  banc.espace.creer_dossier("src");
  banc.espace.ecrire("script.py", "");
  const auto fs = collecter([&](auto r) { yield_fs(banc.ws(), "s", -1, false, r); });
  ASSERT_EQ(fs.size(), 2u);
  // A directory ends with a slash and no space, so typing can continue inside it; a file ends with
  // a space.
  EXPECT_EQ(fs[0], (Vu{"src/", -1, " 📂 ", "class:palette-icon-dir", "src/", "class:palette-sub", "répertoire"}));
  EXPECT_EQ(fs[1], (Vu{"script.py ", -1, " · ", "class:palette-icon-file", "script.py", "class:palette-sub", "fichier"}));
}

TEST(Suggestions, ArretDemandeParLeReceveur) {
  int vus = 0;
  // The receiver refuses on its third call. The generator must stop there, out of 39 verbs, and
  // return false so that a caller chaining several generators can stop too.
  const bool fini = yield_shell_verbs("", std::nullopt, true, [&](terminal::ElementCompletion&&) { return ++vus < 3; });
  EXPECT_FALSE(fini);
  EXPECT_EQ(vus, 3);
}

}  // namespace
}  // namespace velmora::palette
