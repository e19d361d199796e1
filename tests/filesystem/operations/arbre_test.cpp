/*
 * Draws small temporary folders with explore_tree and compares the returned value, mostly the text
 * under tree, with a literal drawing. The cases go from the plain result to sorting and hidden
 * names, then to the depth and line limits, and end with a folder that cannot be read. Expected
 * paths are canonical, because the results give them so even when base is not.
 */
#include "filesystem/operations/arbre.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "filesystem/sans_privileges.hpp"
#include "outils/fixtures.hpp"

namespace fs = std::filesystem;
using velmora::arbre::explore_tree;
using velmora::arbre::Valeur;
using velmora::test::EspaceTemp;

TEST(Arbre, ExempleEtResultat) {
  EspaceTemp e;
  e.creer_dossier("proj/docs");
  e.ecrire("proj/src/main.go", "x");
  e.ecrire("proj/README.md", "x");
  e.ecrire("proj/a.txt", "x");
  const auto r = explore_tree({.root = "proj", .base = e.racine()});
  EXPECT_EQ(r, (Valeur{{"root", (e.canonique() / "proj").native()},
                       {"tree", "proj/\n├── docs/\n├── src/\n│   └── main.go\n├── a.txt\n└── README.md"},
                       {"truncated", false}}));
  EXPECT_EQ(explore_tree({.root = "proj/a.txt", .base = e.racine()}),
            (Valeur{{"error", "répertoire introuvable: " + (e.canonique() / "proj/a.txt").native()}}));
  EXPECT_EQ(explore_tree({.root = "", .base = e.racine() / "proj"})["root"], (e.canonique() / "proj").native());
  // The contents of / differ between machines, so just two characters are compared: the root must
  // be drawn as one slash, not two.
  EXPECT_EQ(explore_tree({.root = "/", .max_depth = 0, .max_entries = 10})["tree"].get<std::string>().substr(0, 2),
            "/\n");
}

TEST(Arbre, ReglesDeDessin) {
  EspaceTemp e;
  // The dot names, node_modules, build, __pycache__ and dist are absent from the drawing below,
  // dist even as a plain file. Build stays, since that name test respects case.
  for (const char* f : {".git/config", ".env", "node_modules/x.js", "build/y", "__pycache__/z", "dist", "Build/ok",
                        "zeta/f", "alpha", "Bb", "bA", "n\nl"})
    e.ecrire(f, "x");
  fs::create_directory_symlink(e.racine() / "zeta", e.racine() / "lien-dossier");
  fs::create_symlink(e.racine() / "alpha", e.racine() / "lien-fichier");
  const auto r = explore_tree({.root = ".", .max_depth = 0, .base = e.racine()});
  // Folders come before files, and case is ignored within both groups: bA precedes Bb, where byte
  // order would put Bb first. The link to a folder sorts with the folders but gets no slash.
  EXPECT_EQ(r["tree"],
            e.canonique().filename().native() +
                "/\n├── Build/\n├── lien-dossier\n├── zeta/\n├── alpha\n├── bA\n├── Bb\n├── lien-fichier\n└── n\nl");
  // Racine cachée ou ignorée : dessinée normalement.
  EXPECT_EQ(explore_tree({.root = ".git", .base = e.racine()})["tree"], ".git/\n└── config");
  EXPECT_EQ(explore_tree({.root = "node_modules", .base = e.racine()})["tree"], "node_modules/\n└── x.js");
}

TEST(Arbre, Limites) {
  EspaceTemp e;
  e.ecrire("a/b/c/d/e/f/g/h/i/j/k.txt", "x");
  const auto profondeur = [&](const Valeur& v) {
    const std::string t = explore_tree({.max_depth = v, .base = e.racine()})["tree"];
    return static_cast<int>(std::count(t.begin(), t.end(), '\n'));
  };
  // A limit of d draws d + 1 levels, so "3" gives 4. 20 is lowered to 8 (9 levels) although the
  // tree has 11, -1 is raised to 0, and non-numbers fall back to 5 (6 levels).
  EXPECT_EQ(profondeur(0), 1);
  EXPECT_EQ(profondeur("3"), 4);
  EXPECT_EQ(profondeur(20), 9);
  EXPECT_EQ(profondeur(-1), 1);
  EXPECT_EQ(profondeur("deep"), 6);
  EXPECT_EQ(profondeur(nullptr), 6);

  // Lignes : 5 devient 10, 1000 devient 400, « x » devient 250 ; plein exactement : tronqué.
  EspaceTemp plat;
  for (int i = 0; i < 500; ++i) plat.ecrire("f" + std::to_string(1000 + i), "");
  const auto lignes = [&](const EspaceTemp& ws, const Valeur& v) {
    const auto r = explore_tree({.max_entries = v, .base = ws.racine()});
    const std::string t = r["tree"];
    return std::pair{static_cast<int>(std::count(t.begin(), t.end(), '\n')) + 1, r["truncated"].get<bool>()};
  };
  EXPECT_EQ(lignes(plat, 5), (std::pair{10, true}));
  EXPECT_EQ(lignes(plat, 1000), (std::pair{400, true}));
  EXPECT_EQ(lignes(plat, "x"), (std::pair{250, true}));
  EspaceTemp neuf;
  for (int i = 0; i < 9; ++i) neuf.ecrire("f" + std::to_string(i), "");
  EXPECT_EQ(lignes(neuf, 10), (std::pair{10, true}));
  EspaceTemp huit;
  for (int i = 0; i < 8; ++i) huit.ecrire("f" + std::to_string(i), "");
  EXPECT_EQ(lignes(huit, 10), (std::pair{9, false}));
  // Le dernier enfant gardé par le budget prend « └── » ; les niveaux du dessus ne sont plus dessinés.
  const std::string t = explore_tree({.max_entries = 10, .base = plat.racine()})["tree"];
  // The root line and f1000 to f1008 fill the 10 lines.
  EXPECT_NE(t.find("└── f1008"), std::string::npos);
  EspaceTemp profond;
  for (int i = 0; i < 12; ++i) profond.ecrire("a/x" + std::to_string(10 + i), "");
  profond.ecrire("b/y", "");
  // The root, a/ and x10 to x17 use up the 10 lines. a/ still gets ├── because b/ follows it on
  // disk, though b/ is not drawn.
  EXPECT_EQ(explore_tree({.max_entries = 10, .base = profond.racine()})["tree"],
            profond.canonique().filename().native() +
                "/\n├── a/\n│   ├── x10\n│   ├── x11\n│   ├── x12\n│   ├── x13\n│   ├── x14\n│   ├── x15\n│   ├── "
                "x16\n│   └── x17");
}

TEST(Arbre, DossierIllisible) {
  EspaceTemp e;
  e.ecrire("ferme/secret", "x");
  e.ecrire("ouvert/f", "x");
  // Opening the base and ouvert leaves ferme as the only obstacle once privileges are dropped;
  // root would ignore the permission bits.
  fs::permissions(e.racine(), fs::perms::all);
  fs::permissions(e.racine() / "ouvert", fs::perms::all);
  fs::permissions(e.racine() / "ferme", fs::perms::none);
  const std::string attendu = e.canonique().filename().native() + "/\n├── ferme/\n└── ouvert/\n    └── f";
  const int code =
      velmora::test::sans_privileges([&] { return explore_tree({.base = e.racine()})["tree"] == attendu ? 0 : 1; });
  fs::permissions(e.racine() / "ferme", fs::perms::all);
  EXPECT_EQ(code, 0);
}
