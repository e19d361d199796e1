#include "version.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "outils/fixtures.hpp"

namespace velmora {
namespace {

TEST(Version, VariableDEnvironnementPuisVersionCompilee) {
  // Aucun fichier de build à côté de l'exécutable des tests : la version compilée sert de dernier recours.
  for (const auto& f : _fichiers_build()) ASSERT_FALSE(std::filesystem::exists(f)) << f;
  struct Cas {
    const char* valeur;
    const char* attendu;
  };
  test::VariablesEnv env;
  for (const Cas c : {Cas{" v2.0.1 ", "2.0.1"}, {"vv1.2", "1.2"}, {"V1.0", "V1.0"}, {"v", "0.3.0"},
                      {"   ", "0.3.0"}, {"", "0.3.0"}}) {
    env.poser("VELMORA_VERSION", c.valeur);
    EXPECT_EQ(version(), c.attendu) << c.valeur;
  }
  env.retirer("VELMORA_VERSION");
  EXPECT_EQ(version(), "0.3.0");
  ASSERT_EQ(_fichiers_build().size(), 1u);
  EXPECT_TRUE(std::filesystem::path(_fichiers_build()[0]).is_absolute());
}

// La version compilée est celle du projet dans CMakeLists.txt.
TEST(Version, CompileeDepuisLeProjet) {
  const std::string cmake = test::lire_fichier(std::filesystem::path(VELMORA_SOURCE_DIR) / "CMakeLists.txt");
  const std::string marque = "project(velmora VERSION ";
  const std::size_t debut = cmake.find(marque);
  ASSERT_NE(debut, std::string::npos);
  const std::size_t d = debut + marque.size();
  EXPECT_EQ(version_compilee(), cmake.substr(d, cmake.find(' ', d) - d));
}

}  // namespace
}  // namespace velmora
