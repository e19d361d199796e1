/*
 * Runs directory creation through one temporary workspace, whose state builds up from call to
 * call, and compares each returned object with the resolved path.
 */
#include "filesystem/operations/creer_dossier.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "outils/fixtures.hpp"

namespace fs = std::filesystem;
using velmora::creer_dossier::mkdir;
using velmora::creer_dossier::Valeur;
using velmora::test::EspaceTemp;

TEST(CreerDossier, Cas) {
  EspaceTemp e;
  e.ecrire("existant/garde.txt", "x");
  e.ecrire("fichier", "x");
  e.creer_dossier("ailleurs");
  fs::create_directory_symlink(e.racine() / "ailleurs", e.racine() / "lien");
  const std::string b = e.canonique().native();
  // `created` and `existed` are opposites, so one flag fills both.
  const auto succes = [](const std::string& p, bool cree) {
    return Valeur{{"path", p}, {"created", cree}, {"existed", !cree}};
  };
  EXPECT_EQ(mkdir({.path = "existant", .base = e.racine()}), succes(b + "/existant", false));
  EXPECT_TRUE(e.existe("existant/garde.txt"));
  EXPECT_EQ(mkdir({.path = "fichier", .base = e.racine()}),
            (Valeur{{"error", "existe déjà (fichier): " + b + "/fichier"}}));
  // An empty path designates the workspace root, which already exists.
  EXPECT_EQ(mkdir({.path = "", .base = e.racine()}), succes(b, false));
  // The link is followed: the reported path is its target.
  EXPECT_EQ(mkdir({.path = "lien", .base = e.racine()}), succes(b + "/ailleurs", false));

  EXPECT_EQ(mkdir({.path = "x/y/z", .parents = false, .base = e.racine()}),
            (Valeur{{"error", "Fichier ou dossier introuvable: '" + b + "/x/y/z'"}}));
  // The refused call must leave no partial `x`, which also lets the next call, with parents
  // allowed by default, report a real creation.
  EXPECT_FALSE(e.existe("x"));
  EXPECT_EQ(mkdir({.path = "x/y/z", .base = e.racine()}), succes(b + "/x/y/z", true));
  EXPECT_TRUE(fs::is_directory(e.racine() / "x/y/z"));
  EXPECT_EQ(mkdir({.path = "fichier/sous", .base = e.racine()}),
            (Valeur{{"error", "N'est pas un dossier: '" + b + "/fichier/sous'"}}));
}
