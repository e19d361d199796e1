/*
 * Exercises find_paths on real files written into a temporary directory that each test builds for
 * itself, and date_iso on plain numbers. Searches take their arguments as designated initialisers,
 * so a field left out keeps its default, and results come back as a JSON value compared by key, as
 * a whole or as serialised text. Expected paths are built from the canonical root, even though the
 * searches receive the plain one.
 */
#include "filesystem/operations/trouver.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "outils/fixtures.hpp"
#include "socle/json.hpp"

namespace fs = std::filesystem;
using velmora::test::EspaceTemp;
using velmora::trouver::ArgsTrouver;
using velmora::trouver::date_iso;
using velmora::trouver::find_paths;
using velmora::trouver::Valeur;

namespace {

// Sorting makes the comparison independent of result order. lexically_relative works on text
// alone, so racine must be the canonical root that the returned paths start with.
std::vector<std::string> relatifs(const Valeur& r, const fs::path& racine) {
  std::vector<std::string> v;
  for (const auto& m : r["matches"])
    v.push_back(fs::path(m["path"].get<std::string>()).lexically_relative(racine).native());
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(Trouver, Motifs) {
  EspaceTemp e;
  for (const char* f : {"a.md", "docs/b.md", "docs/deep/c.md", "A.MD", "notes", "notes.txt", "readme.md", "read.txt",
                        "node_modules/x.md", ".cache/y.md", "[x.md", "x\\y.md", "k.c"})
    e.ecrire(f, "x");
  const fs::path r = e.canonique();
  struct Cas {
    const char* motif;
    Valeur extensions;
    bool casse_ignoree;
    std::vector<std::string> attendu;
  };
  const Cas cas[] = {
      {"*.md", "", false, {"[x.md", "a.md", "docs/b.md", "docs/deep/c.md", "readme.md", "x\\y.md"}},
      {"notes", "", false, {"notes"}},
      {"", "", false, {}},
      {"docs/*.md", "", false, {}},
      {"read*", "md", false, {"readme.md"}},
      {"read*", Valeur::array({"TXT", "md"}), false, {"read.txt", "readme.md"}},
      {"?.md", "", false, {"a.md", "docs/b.md", "docs/deep/c.md"}},
      {"[ab].md", "", false, {"a.md", "docs/b.md"}},
      {"[!ab].md", "", false, {"docs/deep/c.md"}},
      {"[x.md", "", false, {"[x.md"}},
      {"x\\y.md", "", false, {"x\\y.md"}},
      {"*.md", "", true, {"A.MD", "[x.md", "a.md", "docs/b.md", "docs/deep/c.md", "readme.md", "x\\y.md"}},
      {"*", " .MD , c", false, {"A.MD", "[x.md", "a.md", "docs/b.md", "docs/deep/c.md", "k.c", "readme.md", "x\\y.md"}},
  };
  for (const auto& c : cas) {
    const auto res = find_paths(
        {.name_pattern = c.motif, .extensions = c.extensions, .base = e.racine(), .casse_ignoree = c.casse_ignoree});
    EXPECT_EQ(relatifs(res, r), c.attendu) << c.motif;
    // The query echoes the extensions exactly as passed, string or array, before any
    // normalisation.
    EXPECT_EQ(res["query"], (Valeur{{"name_pattern", c.motif}, {"extensions", c.extensions}})) << c.motif;
    EXPECT_EQ(res["count"], c.attendu.size());
  }
}

TEST(Trouver, ResultatExactEtRacines) {
  EspaceTemp e;
  e.ecrire("sous/f.txt", "12345");
  ::timespec t[2] = {{1700000000, 0}, {1700000000, 0}};
  ::utimensat(AT_FDCWD, (e.racine() / "sous/f.txt").c_str(), t, 0);
  const std::string b = e.canonique().native();
  // Comparing serialised text also pins key order and spacing, which comparing values might not.
  EXPECT_EQ(velmora::json::dumps(find_paths({.root = "sous", .base = e.racine()})),
            R"({"root": ")" + b +
                R"(/sous", "query": {"name_pattern": "*", "extensions": ""}, "count": 1, "truncated": false, )"
                R"("matches": [{"path": ")" +
                b + R"(/sous/f.txt", "size_bytes": 5, "modified": "2023-11-14T22:13:20+00:00"}]})");
  EXPECT_EQ(find_paths({.root = "", .base = e.racine() / "sous"})["count"], 1);
  EXPECT_EQ(find_paths({.root = "absent", .base = e.racine()}),
            (Valeur{{"error", "racine introuvable: " + b + "/absent"}}));
  // A root that names a file is no error: it gives an empty, untruncated result.
  const auto fichier = find_paths({.root = "sous/f.txt", .base = e.racine()});
  EXPECT_EQ(fichier["count"], 0);
  EXPECT_EQ(fichier["truncated"], false);
  // Profondeur : un fichier de la racine est à 1.
  EXPECT_EQ(find_paths({.max_depth = 1, .base = e.racine()})["count"], 0);
  // sous/f.txt lies at depth 2, so a limit of 1 misses it and 2 finds it.
  EXPECT_EQ(find_paths({.max_depth = 2, .base = e.racine()})["count"], 1);
}

TEST(Trouver, Plafond) {
  // Exactly 100 matches is not truncation; the 101st sets the flag while count stays at 100.
  for (const auto& [n, attendu, tronque] : {std::tuple{99, 99, false}, {100, 100, true}, {101, 100, true}}) {
    EspaceTemp e;
    for (int i = 0; i < n; ++i) e.ecrire("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", "");
    const auto r = find_paths({.base = e.racine()});
    EXPECT_EQ(r["count"], attendu) << n;
    EXPECT_EQ(r["truncated"], tronque) << n;
    // Même résultat, même ordre, sur un seul fil.
    EXPECT_EQ(find_paths({.base = e.racine(), .fils = 1}), r);
  }
}

TEST(Trouver, Dates) {
  // Nanoseconds round to microseconds: 999999999 carries into second 21, and 400 rounds to zero,
  // which drops the fraction.
  const std::tuple<std::int64_t, std::int64_t, const char*> cas[] = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {1700000000, 250000000, "2023-11-14T22:13:20.250000+00:00"},
      {1700000000, 999999999, "2023-11-14T22:13:21+00:00"},
      {1700000000, 1000, "2023-11-14T22:13:20.000001+00:00"},
      {1700000000, 400, "2023-11-14T22:13:20+00:00"},
  };
  for (const auto& [s, ns, attendu] : cas) EXPECT_EQ(date_iso(s, ns), attendu) << s << " " << ns;
}
