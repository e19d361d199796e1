/*
 * Pins down the results of `complete_paths`, `entry_is_dir` and `list_models` on real temporary
 * trees and fixed model lists. The path tests compare whole vectors, so order counts as much as
 * content: directories come first, then the rest, sorted without regard to case. The model tests
 * swap the two clients of a test bench between calls and read the list again, so each call must
 * reflect the clients and the active model of that moment.
 */
#include "cli/palette/chemins.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "cli/commandes/banc.hpp"
#include "cli/palette/aide_palette.hpp"
#include "outils/fixtures.hpp"

namespace velmora::palette {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// The tree mixes the awkward cases: hidden names, two names that differ by case, a link to a
// directory and a link whose target is missing.
struct EspaceChemins : ::testing::Test {
  test::EspaceTemp espace;
  std::string ws = espace.canonique().string();
  void SetUp() override {
    espace.creer_dossier("src/cli");
    espace.ecrire("src/main.cpp", "");
    espace.creer_dossier("docs");
    espace.ecrire("README.md", "");
    espace.ecrire("readme.txt", "");
    espace.ecrire("Zeta", "");
    espace.ecrire(".cache", "");
    espace.creer_dossier(".git");
    fs::create_directory_symlink(espace.racine() / "docs", espace.racine() / "lien_docs");
    fs::create_symlink(espace.racine() / "absent", espace.racine() / "lien_casse");
  }
};

// An empty fragment leaves out dot names, while "." asks for them. The link to `docs` counts as a
// directory and gets a slash; the broken link is listed among the files. Matching is
// case-sensitive although sorting is not: "R" gives README.md, "Re" gives nothing. A leading "./"
// and a doubled slash vanish from the result, but ".." stays as typed.
TEST_F(EspaceChemins, FragmentsRelatifs) {
  const struct {
    std::string fragment;
    V attendu;
    bool dossiers = false;
  } cas[] = {
      {"", {"docs/", "lien_docs/", "src/", "lien_casse", "README.md", "readme.txt", "Zeta"}},
      {".", {".git/", ".cache"}},
      {"src/", {"src/cli/", "src/main.cpp"}},
      {"src", {"src/"}},
      {"./src/m", {"src/main.cpp"}},
      {"src//cli/../", {"src/cli/../cli/", "src/cli/../main.cpp"}},
      {"README.md/", {}},
      {"Re", {}},
      {"R", {"README.md"}},
      {"re", {"readme.txt"}},
      {"", {"docs/", "lien_docs/", "src/"}, true},
      {"Z", {}, true},
      {"inexistant/", {}},
  };
  for (const auto& c : cas)
    EXPECT_EQ(complete_paths(c.fragment, ws, {.dirs_only = c.dossiers}), c.attendu) << "« " << c.fragment << " »";
}

TEST_F(EspaceChemins, FragmentsAbsolusEtDossierPersonnel) {
  const V racine = complete_paths("/", ws);
  ASSERT_FALSE(racine.empty());
  for (const auto& c : racine) EXPECT_EQ(c.front(), '/');
  EXPECT_NE(std::find(racine.begin(), racine.end(), "/tmp/"), racine.end());
  // An absolute fragment ignores the base directory, so an unrelated one is passed.
  EXPECT_EQ(complete_paths(ws + "/sr", "/ailleurs"), V{ws + "/src/"});
  test::VariablesEnv env;
  env.poser("HOME", ws + "/src");
  EXPECT_EQ(complete_paths("~/", "/ailleurs"), (V{ws + "/src/cli/", ws + "/src/main.cpp"}));
  // A bare "~" completes to the home directory itself, with its slash; "~/" lists what is inside.
  EXPECT_EQ(complete_paths("~", "/ailleurs"), V{ws + "/src/"});
  EXPECT_TRUE(complete_paths("~utilisateur_qui_n_existe_pas/", ws).empty());
}

// The limit of 50 applies after sorting: 30 directories fill indexes 0 to 29, then 20 of the 30
// files fit, f100 to f119. Three-digit names keep text order equal to numeric order.
TEST(Chemins, CinquanteAuPlusDossiersDAbord) {
  test::EspaceTemp e;
  for (int i = 0; i < 30; ++i) e.creer_dossier("d" + std::to_string(100 + i));
  for (int i = 0; i < 30; ++i) e.ecrire("f" + std::to_string(100 + i), "");
  const V l = complete_paths("", e.racine().string());
  ASSERT_EQ(l.size(), 50u);
  EXPECT_EQ(l.front(), "d100/");
  EXPECT_EQ(l[29], "d129/");
  EXPECT_EQ(l[30], "f100");
  EXPECT_EQ(l.back(), "f119");
  // Now 60 directories exist, so the cut falls among them at d149 and no file remains.
  for (int i = 30; i < 60; ++i) e.creer_dossier("d" + std::to_string(100 + i));
  const V d = complete_paths("", e.racine().string());
  EXPECT_EQ(d.back(), "d149/");
}

TEST(Chemins, TestDeDossierSansEchec) {
  EXPECT_FALSE(entry_is_dir("/chemin/qui/n/existe/pas"));
  EXPECT_TRUE(entry_is_dir("/"));
}

TEST(Chemins, ModelesLocauxPuisCloudLeModeleActifToujoursOffert) {
  using test_aide::ListeFixe;
  commandes::test_banc::Banc banc;
  auto& s = *banc.session;
  // With both sources failing, the list falls back to the active model, or to nothing when that
  // name is empty.
  banc.agent->_local_client.set(std::make_shared<ListeFixe>(V{}, true));
  banc.agent->_cloud_client.set(std::make_shared<ListeFixe>(V{}, true));
  s.model.set("actif");
  EXPECT_EQ(list_models(s), V{"actif"});
  s.model.set("");
  EXPECT_TRUE(list_models(s).empty());
  banc.agent->_local_client.set(std::make_shared<ListeFixe>(V{"a", "actif"}));
  banc.agent->_cloud_client.set(std::make_shared<ListeFixe>(V{"a", "c"}));
  s.model.set("actif");
  // Local names precede cloud names and the duplicate "a" is kept; "actif" is already present, so
  // it is not added again.
  EXPECT_EQ(list_models(s), (V{"a", "actif", "a", "c"}));
  V beaucoup;
  for (int i = 0; i < 45; ++i) beaucoup.push_back("n" + std::to_string(i));
  banc.agent->_local_client.set(std::make_shared<ListeFixe>(beaucoup));
  banc.agent->_cloud_client.set(std::make_shared<ListeFixe>(V{}));
  s.model.set("n3");
  V l = list_models(s);
  ASSERT_EQ(l.size(), 40u);
  EXPECT_EQ(l[0], "n0");
  // An active model missing from the list goes to the front and still counts towards the limit: 1
  // + 39 names, which ends at n38.
  s.model.set("ailleurs");
  l = list_models(s);
  ASSERT_EQ(l.size(), 40u);
  EXPECT_EQ(l[0], "ailleurs");
  EXPECT_EQ(l[39], "n38");
}

}  // namespace
}  // namespace velmora::palette
