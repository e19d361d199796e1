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

}  // namespace
}  // namespace velmora
