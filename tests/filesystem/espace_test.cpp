/*
 * Checks how the workspace root is chosen from an explicit argument, the VELMORA_WORKSPACE
 * variable and the current directory. One table of cases runs in a single temporary setting, with
 * the variable set or removed before each call to `detect`.
 */
#include "filesystem/espace.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "outils/fixtures.hpp"

namespace fs = std::filesystem;
using velmora::espace::detect;
using velmora::test::DossierTemp;
using velmora::test::HomeTemp;
using velmora::test::VariablesEnv;

TEST(Espace, ChoixDeLaRacine) {
  DossierTemp d;
  // Canonical, because `detect` resolves links: a temporary directory reached through one would
  // otherwise differ from the expected paths.
  const fs::path cwd = d.canonique();
  fs::create_directories(cwd / "projet");
  fs::create_directories(cwd / "ailleurs");
  fs::create_directory_symlink(cwd / "ailleurs", cwd / "lien");
  velmora::test::DossierCourant ici(cwd);
  HomeTemp home;
  fs::create_directories(home.chemin() / "proj");
  VariablesEnv env;

  // `variable` separates absent from empty: "" is set in the environment, while nullopt removes
  // it.
  struct Cas {
    const char* nom;
    std::optional<fs::path> argument;
    std::optional<std::string> variable;  // absente : retirée
    fs::path attendu;
  };
  const Cas cas[] = {
      {"sans rien", std::nullopt, std::nullopt, cwd},
      {"texte vide = absent", fs::path(""), std::nullopt, cwd},
      {"variable vide", std::nullopt, "", cwd},
      {"variable", std::nullopt, (cwd / "projet").native(), cwd / "projet"},
      {"argument avant variable", fs::path("ailleurs"), (cwd / "projet").native(), cwd / "ailleurs"},
      {"blancs non rognés", std::nullopt, "  ", cwd / "  "},
      {"tilde dans la variable", std::nullopt, "~/proj", fs::canonical(home.chemin()) / "proj"},
      {"absent du disque", fs::path("/nulle/part/x"), std::nullopt, "/nulle/part/x"},
      {"relatif absent", fs::path("rien/ici"), std::nullopt, cwd / "rien/ici"},
      {"à travers un lien", fs::path("lien"), std::nullopt, cwd / "ailleurs"},
  };
  for (const auto& c : cas) {
    if (c.variable)
      env.poser("VELMORA_WORKSPACE", *c.variable);
    else
      env.retirer("VELMORA_WORKSPACE");
    EXPECT_EQ(detect(c.argument), c.attendu) << c.nom;
  }
  // This relies on the last case having removed the variable, which leaves the current directory
  // as the root.
  EXPECT_EQ(velmora::workspace(), cwd);
}
