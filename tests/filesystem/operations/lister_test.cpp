/*
 * Builds small trees in a temporary workspace, calls list_entries on them and compares the
 * returned JSON value. A flat listing gives each entry a "name" and keeps hidden and ignored
 * names; a recursive one gives a "path" relative to the listed directory, filters names below it,
 * stops at a depth and adds a "truncated" flag. Failures come back as a value with an "error" key,
 * not as an exception.
 */
#include "filesystem/operations/lister.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "outils/fixtures.hpp"
#include "socle/json.hpp"

namespace fs = std::filesystem;
using velmora::lister::list_entries;
using velmora::lister::Valeur;
using velmora::test::EspaceTemp;

namespace {

// Takes "path" when the entry has one and "name" otherwise, so one helper serves both listing
// modes. The order is kept as received, so the comparisons below also check the sorting.
std::vector<std::string> chemins(const Valeur& r) {
  std::vector<std::string> v;
  for (const auto& e : r["entries"]) v.push_back(e.contains("path") ? e["path"] : e["name"]);
  return v;
}

}  // namespace

TEST(Lister, Erreurs) {
  EspaceTemp e;
  e.ecrire("notes.md", "x");
  const std::string b = e.canonique().native();
  // The message carries the canonical path even though the base is passed as e.racine(), hence b.
  // A regular file and a missing path give the same error.
  EXPECT_EQ(list_entries({.path = "notes.md", .base = e.racine()}),
            (Valeur{{"error", "répertoire introuvable: " + b + "/notes.md"}}));
  EXPECT_EQ(list_entries({.path = "absent", .recursive = true, .base = e.racine()}),
            (Valeur{{"error", "répertoire introuvable: " + b + "/absent"}}));
}

TEST(Lister, APlatEtRecursifExacts) {
  EspaceTemp e;
  e.ecrire("a/x", "12");
  e.ecrire("a.txt", "1");
  e.ecrire("B", "");
  e.ecrire(".cache", "");
  e.creer_dossier("vide");
  fs::create_directory_symlink(e.racine() / "a", e.racine() / "lien-dossier");
  fs::create_symlink(e.racine() / "a/x", e.racine() / "lien-fichier");
  fs::create_symlink(e.racine() / "absent", e.racine() / "pendant");
  const std::string b = e.canonique().native();
  // Comparing the serialized text pins key order and nulls too. Links are followed for type and
  // size: lien-fichier reports the 2 bytes of "12", while a dangling link is a "file" with a null
  // size.
  EXPECT_EQ(
      velmora::json::dumps(list_entries({.base = e.racine()})),
      R"({"path": ")" + b +
          R"(", "entries": [{"name": ".cache", "type": "file", "size_bytes": 0}, {"name": "B", "type": "file", "size_bytes": 0}, )"
          R"({"name": "a", "type": "dir", "size_bytes": null}, {"name": "a.txt", "type": "file", "size_bytes": 1}, )"
          R"({"name": "lien-dossier", "type": "dir", "size_bytes": null}, {"name": "lien-fichier", "type": "file", "size_bytes": 2}, )"
          R"({"name": "pendant", "type": "file", "size_bytes": null}, {"name": "vide", "type": "dir", "size_bytes": null}]})");
  // Hidden .cache is gone, and lien-dossier is listed but not entered. Sorting goes segment by
  // segment: "a/x" precedes "a.txt", although '.' sorts before '/' in a plain byte comparison.
  EXPECT_EQ(
      velmora::json::dumps(list_entries({.recursive = true, .base = e.racine()})),
      R"({"path": ")" + b +
          R"(", "recursive": true, "entries": [{"path": "B", "type": "file", "size_bytes": 0}, )"
          R"({"path": "a", "type": "dir", "size_bytes": null}, {"path": "a/x", "type": "file", "size_bytes": 2}, )"
          R"({"path": "a.txt", "type": "file", "size_bytes": 1}, {"path": "lien-dossier", "type": "dir", "size_bytes": null}, )"
          R"({"path": "lien-fichier", "type": "file", "size_bytes": 2}, {"path": "pendant", "type": "file", "size_bytes": null}, )"
          R"({"path": "vide", "type": "dir", "size_bytes": null}], "truncated": false})");
  EXPECT_EQ(list_entries({.path = "vide", .recursive = true, .base = e.racine()})["entries"], Valeur::array());
  EXPECT_EQ(list_entries({.path = "vide", .base = e.racine()})["entries"], Valeur::array());
}

TEST(Lister, RegleDesNomsEtProfondeur) {
  EspaceTemp e;
  for (const char* f : {".git/config", ".velmora/mcp.json", "node_modules/m/i.js", "__pycache__/c.pyc", ".env", "build",
                        "dist", "target", "src/a/b/c.txt", "x/y/z.txt", "Build/x"})
    e.ecrire(f, "x");
  const auto plat = chemins(list_entries({.base = e.racine()}));
  EXPECT_EQ(plat, (std::vector<std::string>{".env", ".git", ".velmora", "Build", "__pycache__", "build", "dist",
                                            "node_modules", "src", "target", "x"}));
  // Without max_depth the listing stops at three levels: x/y/z.txt appears, src/a/b/c.txt does
  // not. Ignored names match with exact case, and also when they are plain files, so build goes
  // and Build stays.
  EXPECT_EQ(chemins(list_entries({.recursive = true, .base = e.racine()})),
            (std::vector<std::string>{"Build", "Build/x", "src", "src/a", "src/a/b", "x", "x/y", "x/y/z.txt"}));
  EXPECT_EQ(chemins(list_entries({.recursive = true, .max_depth = 1, .base = e.racine()})),
            (std::vector<std::string>{"Build", "src", "x"}));
  EXPECT_TRUE(chemins(list_entries({.recursive = true, .max_depth = 0, .base = e.racine()})).empty());
  // The name rule applies below the listed directory, not to that directory itself.
  EXPECT_EQ(chemins(list_entries({.path = "node_modules", .recursive = true, .base = e.racine()})),
            (std::vector<std::string>{"m", "m/i.js"}));
  // Un espace dans un dossier caché ou nommé « build » est listé normalement.
  EXPECT_EQ(chemins(list_entries({.path = ".git", .recursive = true, .base = e.racine()})),
            std::vector<std::string>{"config"});
}

TEST(Lister, Plafond) {
  // The flag is already true at exactly 500 files: it says the cap was reached, not that something
  // was left out. 499 is the last count that gives false.
  for (const auto& [n, tronque] : {std::pair{499, false}, {500, true}, {600, true}}) {
    EspaceTemp e;
    for (int i = 0; i < n; ++i) {
      char nom[16];
      std::snprintf(nom, sizeof nom, "f%04d", i);
      e.ecrire(nom, "");
    }
    const auto r = list_entries({.recursive = true, .base = e.racine()});
    EXPECT_EQ(r["entries"].size(), std::min<std::size_t>(n, 500)) << n;
    EXPECT_EQ(r["truncated"], tronque) << n;
    EXPECT_EQ(r["entries"][0]["path"], "f0000");
    EXPECT_FALSE(list_entries({.base = e.racine()}).contains("truncated"));
  }
}
