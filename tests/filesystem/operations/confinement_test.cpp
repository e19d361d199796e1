#include "filesystem/operations/confinement.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::confinement {
namespace {

namespace fs = std::filesystem;

// Le relatif d'un chemin sous la racine, qu'il soit lu directement (chemins d'une marche) ou par la
// lecture générale (composants vides, « . », « .. », barre finale) ; un chemin hors de la racine est refusé.
TEST(Confinement, RelatifSousLaRacine) {
  struct Cas {
    const char* racine;
    const char* chemin;
    std::optional<std::string> attendu;  // absent : HorsEspace
  };
  const Cas cas[] = {
      {"/ws", "/ws/a", "a"},
      {"/ws", "/ws/a/b.txt", "a/b.txt"},
      {"/ws", "/ws", ""},
      {"/ws", "/wsx/a", std::nullopt},
      {"/ws", "/w", std::nullopt},
      {"/ws", "/ws//a", "a"},
      {"/ws", "/ws/a/", "a/"},
      {"/ws", "/ws/./a", "./a"},
      {"/ws", "/ws/a/../b", "a/../b"},
      {"/", "/tmp/x", "tmp/x"},
      {"/", "/", ""},
  };
  for (const auto& c : cas) {
    const Racine r(std::optional<fs::path>(c.racine));
    if (!c.attendu) {
      EXPECT_THROW(r.relatif(c.chemin), HorsEspace) << c.chemin;
      continue;
    }
    EXPECT_EQ(r.relatif(c.chemin), *c.attendu) << c.racine << " " << c.chemin;
    EXPECT_EQ(r.relatif(c.chemin), fs::path(c.chemin).lexically_relative(c.racine).generic_string() == "."
                                        ? std::string()
                                        : fs::path(c.chemin).lexically_relative(c.racine).generic_string())
        << c.chemin;
  }
}

}  // namespace
}  // namespace velmora::confinement
