/*
 * Checks the rules shared by code that walks a tree and reads files: parsing of extension filters,
 * hidden and ignored names, suffixes, bounded integers, the walk itself, the text test and line
 * splitting. Most tests run a table of inputs and expected values through one function. The walk
 * tests go through marche, which gathers what _iter_files hands to its callback and sorts it, so
 * they say nothing about visiting order.
 */
#include "filesystem/operations/parcours.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "filesystem/sans_privileges.hpp"
#include "outils/fixtures.hpp"
#include "socle/texte.hpp"

namespace fs = std::filesystem;
using namespace velmora::parcours;
using velmora::test::EspaceTemp;
using Valeur = velmora::json::Valeur;

namespace {

// Strips the root and its slash, then sorts. A path that does not start with the root is kept
// whole, so it would show up in a failed comparison instead of being cut wrongly.
std::vector<std::string> marche(const fs::path& racine, std::int64_t profondeur,
                                const std::optional<Extensions>& ext = std::nullopt) {
  std::vector<std::string> r;
  const std::string prefixe = racine.native() + "/";
  // Returning true from the callback lets the walk go on to the next file.
  _iter_files(racine, profondeur, ext, [&](const std::string& c) {
    r.push_back(c.substr(0, prefixe.size()) == prefixe ? c.substr(prefixe.size()) : c);
    return true;
  });
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace

TEST(Parcours, Extensions) {
  struct Cas {
    Valeur brut;
    std::optional<Extensions> attendu;
  };
  // Text is cut at commas, trimmed, lowercased and given a dot; list elements are cut the same
  // way, so {"go,md"} yields two extensions. When nothing usable remains the result is nullopt
  // rather than an empty set. Spaces inside an item do not separate: "go ts" stays one extension.
  const Cas cas[] = {
      {"py,md,json", Extensions{".py", ".md", ".json"}},
      {" .MD , ts ", Extensions{".md", ".ts"}},
      {Valeur::array({"go", "MD"}), Extensions{".go", ".md"}},
      {Valeur::array({"go,md"}), Extensions{".go", ".md"}},
      {" , ,", std::nullopt},
      {Valeur::array(), std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {"go ts", Extensions{".go ts"}},
      {"*.md", Extensions{".*.md"}},
      {"tar.gz", Extensions{".tar.gz"}},
      {5, Extensions{".5"}},
  };
  for (const auto& c : cas) EXPECT_EQ(_parse_extensions(c.brut), c.attendu) << c.brut.dump();
}

TEST(Parcours, NomsCachesEtIgnores) {
  struct Cas {
    const char* chemin;
    bool cache, saute;
  };
  // One matching segment anywhere in the path is enough, but "." and ".." do not count as hidden.
  // _skip_dir also covers hidden names, and ignored names must match in exact case.
  const Cas cas[] = {
      {"src/a.py", false, false}, {".gitignore", true, true},         {"a/.env", true, true},
      {"./a/../b", false, false}, {"node_modules/x.js", false, true}, {"a/build", false, true},
      {"Build/x", false, false},  {"Node_Modules/x", false, false},   {"a/__pycache__/b.pyc", false, true},
      {"dist", false, true},      {"venv/lib", false, true},          {"a.b/c", false, false},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(_is_hidden(c.chemin), c.cache) << c.chemin;
    EXPECT_EQ(_skip_dir(c.chemin), c.saute) << c.chemin;
  }
  // These sizes pin both sets: adding or removing an entry means updating the number here.
  EXPECT_EQ(IGNORE_DIRS.size(), 14u);
  EXPECT_EQ(TEXT_EXTENSIONS.size(), 34u);
}

TEST(Parcours, Suffixes) {
  // The suffix starts at the last dot and keeps its case. Leading dots do not open a suffix, so
  // ".env" and "..txt" have none while ".a.b" gives ".b".
  const std::pair<const char*, const char*> cas[] = {
      {"main.TS", ".TS"}, {"archive.tar.gz", ".gz"}, {"fin.", "."},  {"Makefile", ""}, {".env", ""},
      {"..txt", ""},      {"prod.env", ".env"},      {".a.b", ".b"},
  };
  for (const auto& [nom, attendu] : cas) EXPECT_EQ(suffixe(nom), attendu) << nom;
  EXPECT_EQ(suffixe_minuscule("MAIN.Ts"), ".ts");
}

TEST(Parcours, EntiersBornes) {
  struct Cas {
    Valeur v;
    std::int64_t defaut, attendu;
  };
  // Bounds are 0 and 8. Numbers lose their fraction (2.9 gives 2), but the string "3.5" is not an
  // integer and gives the default. "1_0" reads as 10 and is cut to 8, as is a digit string too
  // long for 64 bits. The default is returned unclamped: "abc" gives 99.
  const Cas cas[] = {
      {"7", 5, 7},
      {"12", 5, 8},
      {"-3", 5, 0},
      {2.9, 5, 2},
      {"3.5", 5, 5},
      {nullptr, 5, 5},
      {true, 5, 1},
      {"abc", 99, 99},
      {" +4 ", 5, 4},
      {"1_0", 5, 8},
      {"1__0", 5, 5},
      {"_1", 5, 5},
      {"1_", 5, 5},
      {Valeur::array(), 5, 5},
      {"  ", 5, 5},
      {-2.9, 5, 0},
      {"99999999999999999999999", 5, 8},
      {std::nan(""), 5, 5},
  };
  for (const auto& c : cas) EXPECT_EQ(_clamp_int(c.v, c.defaut, 0, 8), c.attendu) << c.v.dump();
  EXPECT_EQ(convertir_entier("1_000"), 1000);
  // Infinity raises, whereas NaN in the table above falls back to the default.
  EXPECT_THROW(_clamp_int(std::numeric_limits<double>::infinity(), 5, 0, 8), std::overflow_error);
}

TEST(Parcours, MarcheDesFichiers) {
  EspaceTemp e;
  const fs::path r = e.canonique();
  for (const char* f : {"a.py", "src/b.go", "src/deep/c.ts", "src/deep/deeper/d.md", ".git/config", ".velmora/mcp.json",
                        "node_modules/m/i.js", "__pycache__/x.pyc", "build", "dist", "target", "Build/ok.txt",
                        "src/.cache/h.txt", "MAIN.Ts", "prod.env", ".env"})
    e.ecrire(f, "x");
  fs::create_directory_symlink(r / "src", r / "lien-dossier");
  fs::create_symlink(r / "a.py", r / "lien-fichier.py");
  fs::create_symlink(r / "absent", r / "pendant.py");

  // Depth 1 means the files directly in the root, so depth 0 yields nothing. The linked file is
  // reported; the dangling link and everything behind the linked directory are not.
  EXPECT_EQ(marche(r, 0), std::vector<std::string>{});
  EXPECT_EQ(marche(r, 1), (std::vector<std::string>{"MAIN.Ts", "a.py", "lien-fichier.py", "prod.env"}));
  EXPECT_EQ(marche(r, 2),
            (std::vector<std::string>{"Build/ok.txt", "MAIN.Ts", "a.py", "lien-fichier.py", "prod.env", "src/b.go"}));
  // The six files of depth 2, plus src/deep/c.ts and src/deep/deeper/d.md.
  EXPECT_EQ(marche(r, 25).size(), 8u);
  EXPECT_EQ(marche(r, 25, Extensions{".ts"}), (std::vector<std::string>{"MAIN.Ts", "src/deep/c.ts"}));
  // ".env" is left out even with this filter: it is hidden, and it has no suffix.
  EXPECT_EQ(marche(r, 25, _parse_extensions("env")), std::vector<std::string>{"prod.env"});
  // Une racine cachée ou ignorée est parcourue ; seuls les segments sous elle comptent.
  EXPECT_EQ(marche(r / "node_modules", 25), std::vector<std::string>{"m/i.js"});
  EXPECT_EQ(marche(r / ".git", 25), std::vector<std::string>{"config"});
  // Racine qui est un fichier ou qui n'existe pas : rien, sans exception.
  EXPECT_TRUE(marche(r / "a.py", 25).empty());
  EXPECT_TRUE(marche(r / "absent", 25).empty());
}

TEST(Parcours, TestDeTexte) {
  EspaceTemp e;
  e.ecrire("notes.md", std::string("a\0b", 3));
  e.ecrire("vide", "");
  e.ecrire("brut", "texte sans octet nul");
  e.ecrire("binaire", std::string("\0abc", 4));
  e.ecrire("tardif", std::string(4096, 'a') + std::string(1, '\0'));
  struct Cas {
    const char* nom;
    bool attendu;
  };
  // script.sh and data.bin are not created: the first passes on its extension alone, the second
  // cannot be read and counts as not text. notes.md passes despite its nul byte, again by
  // extension. In tardif the nul comes after 4096 other bytes, too far in to be seen.
  const Cas cas[] = {{"notes.md", true}, {"script.sh", true}, {"data.bin", false}, {"vide", true},
                     {"brut", true},     {"binaire", false},  {"tardif", true}};
  for (const auto& c : cas) EXPECT_EQ(_looks_text(e.racine() / c.nom), c.attendu) << c.nom;
}

TEST(Parcours, LectureDesLignes) {
  EspaceTemp e;
  struct Cas {
    std::string octets;
    std::vector<std::string> attendu;
  };
  // A final line break adds no empty line, so "\n" gives one line and not two. Invalid bytes
  // become U+FFFD and a leading byte order mark is kept. The literals are split because a hex
  // escape would otherwise swallow the "b" that follows.
  const Cas cas[] = {
      {"a\r\nb\rc\n", {"a", "b", "c"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\fb", {"a", "b"}},
      {"a\xFF"
       "b",
       {"a\xEF\xBF\xBD"
        "b"}},
      {"", {}},
      {"\n", {""}},
      {"\xEF\xBB\xBFx", {"\xEF\xBB\xBFx"}},
      {"a\xC2\x85"
       "b\xE2\x80\xA8"
       "c\x1C"
       "d\x1D"
       "e\x1E"
       "f\vg",
       {"a", "b", "c", "d", "e", "f", "g"}},
  };
  for (const auto& c : cas) {
    e.ecrire("f", c.octets);
    EXPECT_EQ(_read_lines(e.racine() / "f"), c.attendu) << velmora::texte::repr(c.octets);
  }
  // A missing file and a directory both raise, so neither can be mistaken for an empty file.
  EXPECT_THROW(_read_lines(e.racine() / "absent"), fs::filesystem_error);
  EXPECT_THROW(_read_lines(e.racine()), fs::filesystem_error);
}

TEST(Parcours, DossierIllisiblePasse) {
  EspaceTemp e;
  e.ecrire("lisible/a.txt", "x");
  e.ecrire("ferme/b.txt", "x");
  // The root and "lisible" are opened to all so that "ferme" is the sole obstacle for the
  // unprivileged walk. Root ignores permission bits, which is why the walk runs under
  // sans_privileges.
  fs::permissions(e.racine(), fs::perms::all);
  fs::permissions(e.racine() / "lisible", fs::perms::all);
  fs::permissions(e.racine() / "ferme", fs::perms::none);
  const int code = velmora::test::sans_privileges([&] {
    const auto r = marche(e.racine(), 25);
    return r == std::vector<std::string>{"lisible/a.txt"} ? 0 : 1;
  });
  // Rights are given back because an ordinary user cannot empty a directory without them.
  fs::permissions(e.racine() / "ferme", fs::perms::all);
  EXPECT_EQ(code, 0);
}
