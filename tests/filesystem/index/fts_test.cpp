/*
 * Exercises the full-text index on real files: the tests fill a temporary workspace, build, update
 * or search an `IndexFTS`, then compare its JSON answers or the stored rows with what is expected.
 * The rows are read through separate read-only SQLite connections, so these checks do not depend
 * on the class under test. A few tests call the query, symbol and error-message helpers directly.
 * The last ones cover failures: a file that is no database, a read-only index and a full disk.
 */
#include "filesystem/index/index.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/sans_privileges.hpp"
#include "filesystem/tmpfs_plein.hpp"
#include "outils/fixtures.hpp"
#include "socle/regex.hpp"
#include "socle/texte.hpp"

namespace fs = std::filesystem;
using velmora::IndexFTS;
using velmora::fts::_fts_query;
using velmora::test::EspaceTemp;
using Valeur = velmora::json::Valeur;

namespace {

struct Ligne {
  std::string symbols;
  std::string body;
};

// Lignes de la table `docs`, par chemin (un chemin en double apparaît avec « #2 »).
std::map<std::string, Ligne> lignes(const fs::path& base) {
  sqlite3* db = nullptr;
  // EXPECT rather than ASSERT, since the fatal form needs a function that returns void.
  EXPECT_EQ(sqlite3_open_v2(base.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT path, symbols, body FROM docs", -1, &st, nullptr), SQLITE_OK);
  std::map<std::string, Ligne> r;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    // Without the suffix a second row for the same path would replace the first in the map, and
    // checks on size or count would miss the duplicate.
    if (r.count(p)) p += "#2";
    // The body is read with its byte length because it may hold a NUL, as bin.txt does in one
    // test; a plain C string would stop there.
    r[p] = {reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
            std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)),
                        static_cast<std::size_t>(sqlite3_column_bytes(st, 2)))};
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return r;
}

// The paths come out in the map's sorted byte order, so expected lists must be sorted the same
// way: ".github/ci.yml" before "app.PY".
std::vector<std::string> chemins(const fs::path& base) {
  std::vector<std::string> r;
  for (const auto& [p, l] : lignes(base)) r.push_back(p);
  return r;
}

// Returns -1 when the statement cannot be prepared or gives no row, so a missing table is never
// mistaken for an empty one.
int compter(const fs::path& base, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(base.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  int n = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

}  // namespace

TEST(IndexFTS, ConstructionCreeLeFichierEtLeSchemaSansPerdreDeLignes) {
  EspaceTemp ws;
  ws.ecrire("a.py", "def f(): pass\n");
  const fs::path lien = ws / "lien";
  fs::create_directory_symlink(ws.racine(), lien);
  // Opened through a link to the root: the index must keep the resolved path, or one workspace
  // would be known under two names.
  IndexFTS index(lien);
  EXPECT_EQ(index.workspace, fs::canonical(ws.racine()));
  EXPECT_EQ(index.path, index.workspace / ".velmora/index/fts.sqlite");
  // Computed from the text alone: "/x" need not exist.
  EXPECT_EQ(velmora::chemin_index("/x"), fs::path("/x/.velmora/index/fts.sqlite"));
  ASSERT_TRUE(fs::is_regular_file(ws / ".velmora/index/fts.sqlite"));
  // Zero, not -1, proves that the constructor created the table but put nothing in it.
  EXPECT_EQ(compter(index.path, "SELECT count(*) FROM meta"), 0);
  EXPECT_EQ(compter(index.path, "SELECT count(*) FROM docs"), 0);
  EXPECT_EQ(index.rebuild().dump(), R"({"indexed":1,"path":".velmora/index/fts.sqlite"})");
  // A second object on the same database must find the row already there; creating the schema
  // again may not empty it.
  IndexFTS encore(ws.racine());
  EXPECT_EQ(chemins(encore.path), std::vector<std::string>{"a.py"});
  EXPECT_EQ(compter(index.path, "SELECT count(*) FROM meta"), 0);
}

// Of the 16 files written here, 6 are kept. The extension is compared without regard to case
// (app.PY), and a name such as ".env" or ".py" counts as having none. Files under node_modules,
// build, vendor, .git and .velmora are left out at any depth, while .github is kept.
TEST(IndexFTS, ChoixDesFichiers) {
  EspaceTemp ws;
  for (const char* f : {"app.PY", "Makefile", ".env", ".py", ".eslintrc.json", "notes.txt", "image.png",
                        ".github/ci.yml", "src/lib.rs", "node_modules/x.js", "sous/build/y.js", "vendor/z.go",
                        ".git/config.json", ".velmora/scratch/s.py"})
    ws.ecrire(f, "x\n");
  // The size limit is inclusive: 400000 bytes are indexed, 400001 are not.
  ws.ecrire("juste.txt", std::string(400000, 'a'));
  ws.ecrire("trop.txt", std::string(400001, 'a'));
  IndexFTS index(ws.racine());
  EXPECT_EQ(index.rebuild()["indexed"], 6);
  EXPECT_EQ(chemins(index.path),
            (std::vector<std::string>{".eslintrc.json", ".github/ci.yml", "app.PY", "juste.txt", "notes.txt",
                                      "src/lib.rs"}));
}

TEST(IndexFTS, LesNomsIgnoresNeComptentQueSousLaRacine) {
  EspaceTemp parent;
  // "build" is an ignored name, but here it lies above the root; testing the absolute path instead
  // of the relative one would leave the index empty.
  parent.ecrire("build/projet/src/a.py", "x = 1\n");
  IndexFTS index(parent / "build/projet");
  EXPECT_EQ(index.rebuild()["indexed"], 1);
  EXPECT_EQ(chemins(index.path), std::vector<std::string>{"src/a.py"});
}

TEST(IndexFTS, TexteDecodeEtLiens) {
  EspaceTemp ws;
  EspaceTemp dehors;
  // The explicit length keeps the NUL in the string. The 9 bytes become 10: the invalid 0xff turns
  // into the three-byte U+FFFD, and both CR LF and a lone CR become LF.
  ws.ecrire("bin.txt", std::string("a\xff\x00z\r\nb\rc", 9));
  dehors.ecrire("secret.txt", "secret\n");
  fs::create_symlink(dehors / "secret.txt", ws / "fuite.txt");
  ws.ecrire("vrai/cible.md", "cible\n");
  fs::create_symlink(ws / "vrai/cible.md", ws / "alias.md");
  fs::create_directory_symlink(dehors.racine(), ws / "lien_dossier");
  IndexFTS index(ws.racine());
  // The three are bin.txt, vrai/cible.md and alias.md, the last stored as a second row under its
  // target's path.
  EXPECT_EQ(index.rebuild()["indexed"], 3);
  const auto l = lignes(index.path);
  ASSERT_EQ(l.count("bin.txt"), 1u);
  EXPECT_EQ(l.at("bin.txt").body, std::string("a\xEF\xBF\xBD\x00z\nb\nc", 10));
  // Le lien interne est rangé sous le chemin de sa cible ; le lien qui sort n'est pas indexé.
  EXPECT_EQ(l.count("vrai/cible.md#2"), 1u);
  EXPECT_EQ(l.count("fuite.txt"), 0u);
  EXPECT_EQ(l.count("lien_dossier/secret.txt"), 0u);
}

TEST(IndexFTS, Symboles) {
  EspaceTemp ws;
  // Lines that must give no name: "export default function e" and "pub fn f" have an unexpected
  // word before the keyword, "Def" has a capital, and "élan" starts with a non-ASCII letter.
  // "_été" is accepted because only its first character is restricted.
  ws.ecrire("defs.py",
            "def a():\n"
            "async def b():\n"
            "export const c = 1\n"
            "    def d():\n"
            "export default function e() {}\n"
            "pub fn f() {}\n"
            "class Foo:\n"
            "Def G\n"
            "func Main() {}\n"
            "struct élan {}\n"
            "struct _été {}\n");
  std::string cent;
  // 100 definitions against a limit of 80 names: f0 to f79 are kept, in file order.
  for (int i = 0; i < 100; ++i) cent += "def f" + std::to_string(i) + "():\n\n";
  ws.ecrire("cent.py", cent);
  ws.ecrire("vide.md", "rien ici\n");
  IndexFTS index(ws.racine());
  index.rebuild();
  const auto l = lignes(index.path);
  EXPECT_EQ(l.at("defs.py").symbols, "a b c d Foo Main _été");
  std::string attendu;
  for (int i = 0; i < 80; ++i) attendu += (i ? " f" : "f") + std::to_string(i);
  EXPECT_EQ(l.at("cent.py").symbols, attendu);
  EXPECT_EQ(l.at("vide.md").symbols, "");
}

TEST(IndexFTS, ReconstructionSansFichierEtReconstructionQuiRemplace) {
  EspaceTemp ws;
  IndexFTS index(ws.racine());
  EXPECT_EQ(index.rebuild().dump(), R"({"indexed":0,"path":".velmora/index/fts.sqlite"})");
  EXPECT_TRUE(chemins(index.path).empty());
  ws.ecrire("a.md", "un\n");
  ws.ecrire("b.md", "deux\n");
  index.rebuild();
  // The removed file's row must go: a rebuild replaces the whole table and does not merely add to
  // it.
  fs::remove(ws / "a.md");
  EXPECT_EQ(index.rebuild()["indexed"], 1);
  EXPECT_EQ(chemins(index.path), std::vector<std::string>{"b.md"});
  EXPECT_EQ(index.search("deux")["count"], 1);
}

TEST(IndexFTS, MiseAJourDeChemins) {
  EspaceTemp ws;
  EspaceTemp ailleurs;
  ws.ecrire("a.py", "def a(): pass\n");
  ws.ecrire("b.py", "def b(): pass\n");
  IndexFTS index(ws.racine());
  index.rebuild();

  ws.ecrire("a.py", "def neuf(): pass\n");
  ws.ecrire("node_modules/m.js", "function m() {}\n");
  fs::remove(ws / "b.py");
  {
    velmora::test::DossierCourant ici(ailleurs.racine());  // les chemins relatifs partent de la racine, pas du dossier courant
    ailleurs.ecrire("a.py", "leurre\n");
    // Explicit updates do not apply the ignored-directory rule, so m.js enters the index. b.py is
    // gone from disk and loses its row, which leaves two rows for three paths given.
    EXPECT_EQ(index.update_paths({"a.py", "b.py", "node_modules/m.js"}).dump(), R"({"updated":2})");
  }
  auto l = lignes(index.path);
  EXPECT_EQ(l.size(), 2u);
  EXPECT_EQ(l.at("a.py").symbols, "neuf");
  EXPECT_EQ(l.count("node_modules/m.js"), 1u);

  // Hors de la racine, la racine elle-même, un chemin absolu interne.
  EXPECT_EQ(index.update_paths({(ailleurs / "a.py").string(), "../x.py", "", "."}).dump(), R"({"updated":0})");
  EXPECT_EQ(lignes(index.path).size(), 2u);
  ws.ecrire("a.py", "def absolu(): pass\n");
  // "sous" does not exist, so "sous/.." has to be reduced without visiting it; the absolute path
  // then maps to the same row as "a.py".
  EXPECT_EQ(index.update_paths({(ws / "sous/../a.py").string()})["updated"], 1);
  EXPECT_EQ(lignes(index.path).at("a.py").symbols, "absolu");

  // La reconstruction suivante écarte de nouveau node_modules.
  index.rebuild();
  EXPECT_EQ(chemins(index.path), std::vector<std::string>{"a.py"});
}

TEST(IndexFTS, MettreAJourUnIndexJamaisConstruitLeConstruitEnEntier) {
  EspaceTemp ws;
  ws.ecrire("a.py", "def a(): pass\n");
  ws.ecrire("b.py", "def b(): pass\n");
  ws.ecrire("node_modules/m.js", "x\n");
  IndexFTS index(ws.racine());
  // On an empty table one requested path triggers a full build: b.py is indexed as well, while
  // `updated` still reports 1. The build keeps its own filter, so m.js stays out.
  EXPECT_EQ(index.update_paths({"a.py"})["updated"], 1);
  EXPECT_EQ(chemins(index.path), (std::vector<std::string>{"a.py", "b.py"}));
}

// Each word is quoted, which makes an operator such as NOT an ordinary term, and the words are
// joined with OR, up to 12 of them. Non-ASCII letters separate words, hence "crire". When no word
// is found the raw text is returned with its double quotes doubled.
TEST(IndexFTS, ExpressionFts) {
  struct Cas {
    std::string q, attendu;
  };
  const std::vector<Cas> cas = {
      {"foo bar", R"("foo" OR "bar")"},
      {"src/app.py", R"("src/app.py")"},
      {"écrire", R"("crire")"},
      {"a NOT b", R"("a" OR "NOT" OR "b")"},
      {"x\"y", R"("x" OR "y")"},
      {"???", "???"},
      {"é \"«", "é \"\"«"},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15",
       R"("1" OR "2" OR "3" OR "4" OR "5" OR "6" OR "7" OR "8" OR "9" OR "10" OR "11" OR "12")"},
  };
  for (const auto& c : cas) EXPECT_EQ(_fts_query(c.q), c.attendu) << c.q;
}

TEST(IndexFTS, Recherche) {
  EspaceTemp ws;
  ws.ecrire("src/app.py", "def lancer():\n    return 'écrire le journal'\n");
  ws.ecrire("docs/NOT.md", "Ce fichier parle de NOT et de rien d'autre.\n");
  ws.ecrire("q.txt", "pourquoi ??? tant de questions\n");
  for (int i = 0; i < 35; ++i) ws.ecrire("n/f" + std::to_string(i) + ".txt", "commun " + std::to_string(i) + "\n");
  IndexFTS index(ws.racine());

  // Table vide : la première recherche construit l'index.
  Valeur r = index.search("  lancer  ");
  EXPECT_EQ(r["query"], "lancer");
  ASSERT_EQ(r["count"], 1);
  // Comparing the whole dump also fixes the order of the keys and the « » marks around the matched
  // word.
  EXPECT_EQ(r["matches"][0].dump(),
            R"({"path":"src/app.py","symbols":"lancer","snippet":"def «lancer»():\n    return 'écrire le journal'\n"})");

  // With 35 matching files, 0 gives the default of 20, 7 is taken as it is, 100 is lowered to 30
  // and -5 is raised to 1.
  for (auto [limite, attendu] : std::vector<std::pair<int, int>>{{0, 20}, {7, 7}, {100, 30}, {-5, 1}}) {
    r = index.search("commun", limite);
    EXPECT_EQ(r["count"], attendu) << limite;
    EXPECT_EQ(r["matches"].size(), static_cast<std::size_t>(attendu));
  }
  // NOT is searched as a word; as a bare operator it would make the expression invalid.
  EXPECT_EQ(index.search("NOT")["matches"][0]["path"], "docs/NOT.md");
  EXPECT_EQ(index.search("src/app.py")["matches"][0]["path"], "src/app.py");
  EXPECT_EQ(index.search("écrire")["count"], 0);  // un seul mot « crire », absent
  // Expression valide sans résultat : pas de repli.
  EXPECT_EQ(index.search("introuvable").dump(), R"({"query":"introuvable","matches":[],"count":0})");
  // Expression rejetée : repli par sous-chaîne, extrait brut de 160 caractères.
  r = index.search("???");
  ASSERT_EQ(r["count"], 1);
  EXPECT_EQ(r["matches"][0]["path"], "q.txt");
  EXPECT_EQ(r["matches"][0]["snippet"], "pourquoi ??? tant de questions\n");
  // No file contains a percent sign, yet the result reaches the cap of 30: in the substring
  // fallback "%" acts as a wildcard and matches all 38 files.
  EXPECT_EQ(index.search("%", 100)["count"], 30);
  // Requête blanche.
  EXPECT_EQ(index.search(" \t ").dump(), R"({"error":"query vide","matches":[]})");
}

TEST(IndexFTS, CoupesDesSymbolesEtDesExtraits) {
  EspaceTemp ws;
  std::string defs, corps;
  // The 60 names joined by spaces take 709 characters, well past the 200 that a result shows.
  for (int i = 0; i < 60; ++i) defs += "def nom_long_" + std::to_string(i) + "(): pass\n";
  ws.ecrire("long.py", defs);
  for (int i = 0; i < 200; ++i) corps += "mot" + std::to_string(i) + " ";
  // "@@" holds no word, so the search takes the substring fallback, whose extract is cut at 160
  // characters.
  ws.ecrire("zz.txt", "@@ " + corps);
  IndexFTS index(ws.racine());
  Valeur r = index.search("nom_long_1");
  ASSERT_GE(r["count"].get<int>(), 1);
  // Counting bytes is enough here because the names are pure ASCII.
  EXPECT_EQ(r["matches"][0]["symbols"].get<std::string>().size(), 200u);
  r = index.search("@@");
  ASSERT_EQ(r["count"], 1);
  EXPECT_EQ(velmora::texte::longueur(r["matches"][0]["snippet"].get<std::string>()), 160u);
}

TEST(IndexFTS, RechercheDansUnEspaceSansFichierReconstruitAChaqueFois) {
  EspaceTemp ws;
  IndexFTS index(ws.racine());
  EXPECT_EQ(index.search("x")["count"], 0);
  ws.ecrire("x.md", "x\n");
  // Nothing updates the index between the two searches: as the table is still empty, the second
  // one builds it again and finds the new file.
  EXPECT_EQ(index.search("x")["count"], 1);
}

// Nothing builds the index before the threads start, so creating the schema, the first build,
// updates and searches all compete for one database file. Each round opens its own `IndexFTS`.
TEST(IndexFTS, UsageConcurrent) {
  EspaceTemp ws;
  for (int i = 0; i < 40; ++i) ws.ecrire("f" + std::to_string(i) + ".py", "def f" + std::to_string(i) + "(): pass\n");
  std::atomic<int> echecs{0};
  std::vector<std::thread> fils;
  for (int t = 0; t < 4; ++t) {
    fils.emplace_back([&, t] {
      try {
        for (int k = 0; k < 5; ++k) {
          IndexFTS index(ws.racine());
          if (t % 2 == 0) {
            index.update_paths({"f" + std::to_string(k) + ".py"});
          } else if (index.search("f1")["count"] != 1) {
            ++echecs;
          }
        }
      } catch (const std::exception&) {
        ++echecs;
      }
    });
  }
  for (auto& f : fils) f.join();
  EXPECT_EQ(echecs, 0);
  // Duplicate rows would appear with "#2" and push the size above 40.
  EXPECT_EQ(chemins(IndexFTS(ws.racine()).path).size(), 40u);
}

TEST(IndexFTS, FichierQuiNEstPasUneBase) {
  EspaceTemp ws;
  const fs::path f = ws.ecrire(".velmora/index/fts.sqlite", std::string(4096, 'x'));
  try {
    IndexFTS index(ws.racine());
    ADD_FAILURE() << "construit sur un fichier qui n'est pas une base";
  } catch (const velmora::fts::ErreurIndex& e) {
    EXPECT_EQ(std::string(e.what()), "le fichier n'est pas une base SQLite: '" + fs::canonical(f).string() + "'");
  }
  // The refused file must be left byte for byte as it was, not replaced by a new database.
  EXPECT_EQ(ws.lire(".velmora/index/fts.sqlite"), std::string(4096, 'x'));
}

// Les échecs de SQLite qu'un utilisateur peut rencontrer, dits en français seulement, codes étendus compris.
TEST(IndexFTS, CausesDeSQLiteEnFrancais) {
  using velmora::fts::_cause_sqlite;
  // Extended codes carry their primary code in the low byte, so SQLITE_READONLY_DBMOVED gets the
  // message of SQLITE_READONLY. For 12345678 the low byte is 78, which is no known primary code:
  // the message then quotes the full number.
  const struct {
    int code;
    const char* cause;
  } cas[] = {
      {SQLITE_FULL, "base ou disque plein"},
      {SQLITE_READONLY, "base en lecture seule"},
      {SQLITE_READONLY_DBMOVED, "base en lecture seule"},
      {SQLITE_BUSY, "base occupée par un autre accès (attente dépassée)"},
      {SQLITE_LOCKED, "table verrouillée"},
      {SQLITE_CORRUPT, "fichier de la base endommagé"},
      {SQLITE_NOTADB, "le fichier n'est pas une base SQLite"},
      {SQLITE_CANTOPEN, "impossible d'ouvrir le fichier de la base"},
      {SQLITE_IOERR_WRITE, "erreur d'entrée-sortie sur la base"},
      {SQLITE_NOMEM, "mémoire insuffisante"},
      {SQLITE_ERROR, "requête refusée par la base"},
      {12345678, "erreur de la base (code 12345678)"},
  };
  for (const auto& c : cas) EXPECT_EQ(_cause_sqlite(c.code), c.cause) << c.code;
}

// Un index qu'on ne peut qu'ouvrir en lecture (dossier et fichier d'un autre utilisateur) : la
// recherche marche, la mise à jour est refusée en français.
TEST(IndexFTS, IndexEnLectureSeuleRefuseEnFrancais) {
  EspaceTemp ws;
  ws.ecrire("a.txt", "bonjour le monde");
  const fs::path f = IndexFTS(ws.racine()).path;
  // The index must be filled before the rights change: a search on an empty table would try to
  // build it, and so to write.
  IndexFTS(ws.racine()).rebuild();
  for (const fs::path& d : {ws.racine(), ws.racine() / ".velmora", ws.racine() / ".velmora/index"})
    fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The return value names the step that failed: 10 for the search, 11 for an update that was
  // accepted, 12 for a wrong message.
  const int code = velmora::test::sans_privileges([&] {
    IndexFTS index(ws.racine());
    if (index.search("bonjour")["count"] != 1) return 10;
    try {
      index.update_paths({"a.txt"});
      return 11;
    } catch (const velmora::fts::ErreurIndex& e) {
      return std::string(e.what()) == "base en lecture seule: '" + f.string() + "'" ? 0 : 12;
    }
  });
  EXPECT_EQ(code, 0);
}

// Disque plein (petit tmpfs) : la recherche, qui construit l'index, échoue avec la cause en français ;
// une fois la place rendue, la recherche suivante marche.
TEST(IndexFTS, DisquePleinDitEnFrancais) {
  if (::geteuid() != 0) GTEST_SKIP() << "il faut être root pour monter un tmpfs";
  EspaceTemp ws;
  const int code = velmora::test::dans_tmpfs(ws.racine(), [&] {
    // Written before the filler takes the remaining space, so that only the index lacks room.
    ws.ecrire("a.txt", "bonjour le monde");
    if (!velmora::test::remplir(ws.racine() / ".bouche")) return 10;
    try {
      IndexFTS(ws.racine()).search("bonjour");
      return 11;
    } catch (const velmora::fts::ErreurIndex& e) {
      const std::string attendu = "base ou disque plein: '" + velmora::fts::chemin_index(ws.racine()).string() + "'";
      if (e.what() != attendu) {
        // The numeric result cannot carry the text, so the unexpected message is printed here.
        std::fprintf(stderr, "%s\n", e.what());
        return 12;
      }
    }
    // Once space is back, a new object must succeed, which shows that the failed build left
    // nothing that blocks the next one.
    fs::remove(ws.racine() / ".bouche");
    return IndexFTS(ws.racine()).search("bonjour")["count"] == 1 ? 0 : 13;
  });
  if (code == velmora::test::SANS_MONTAGE) GTEST_SKIP() << "le système refuse le montage d'un tmpfs";
  EXPECT_EQ(code, 0);
}

TEST(IndexFTS, SymbolesCommeLeMotif) {
  // La recherche des définitions donne les mêmes noms que le motif compilé, sur des textes piégés.
  velmora::OptionsRegex o;
  // Multiline mode lets the pattern start at each line, not only at the beginning of the text.
  o.multiligne = true;
  const auto motif = velmora::Regex::compiler(velmora::fts::_SYMBOLE, o);
  ASSERT_TRUE(motif.has_value());
  // The traps cover empty text, a keyword with no name, a name on a later line, glued keywords, CR
  // LF and Unicode spaces. In the last text the second "def" does not start a line, so the names
  // are "a c".
  const std::vector<std::string> textes = {
      "",
      "def a",
      "def",
      "def 1x\ndef b",
      "\n\n   \n\tclass  Bar_2(x):",
      "export async function  f() {}\nexport  type T = 1\nexport def\n  def g",
      "exportdef x\nasyncdef y\nasync  def z\ndefine q\nfunc\tMain\nfunction2 k\nfn é\nfn _é9",
      "let x = 1; const y = 2\nvar  z\nconst\n\nw",
      "interface I {}\nstruct S;\ntype\u00a0U\nclass\u2003V",
      "  x def a\n\ndef b\r\ndef c",
      "def a\ndef b\ndef c\n",
      "\ndef a def b\n def c",
  };
  for (const auto& t : textes) {
    std::string attendu;
    for (const auto& m : motif->toutes(t)) {
      if (!attendu.empty()) attendu.push_back(' ');
      // Group 1 holds the start and end offsets of the name, hence the subtraction to get a
      // length. No limit of 80 is needed: these texts hold far fewer names.
      attendu.append(t.substr(m.groupes[1]->first, m.groupes[1]->second - m.groupes[1]->first));
    }
    EXPECT_EQ(velmora::fts::_symboles(t), attendu) << t;
  }
}
