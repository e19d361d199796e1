// Index plein texte sur une copie de /usr/include :
// - index_rebuild : reconstruction complète (marche, lecture, symboles, insertions) face à une boucle
//   d'insertions FTS5 des mêmes textes, déjà en mémoire, en une transaction ;
// - index_search : recherche par l'outil `search` (index ouvert à chaque appel, comme l'agent le fait)
//   face à la même requête MATCH préparée, sur le même fichier.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commun.hpp"
#include "filesystem/index/index.hpp"
#include "filesystem/outils/adaptateurs.hpp"
#include "outils/fixtures.hpp"

namespace fs = std::filesystem;

namespace {

void verifier(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite : %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

struct Ligne {
  std::string path, symbols, body;
};

// Les lignes exactes que l'index a rangées (lues dans sa base).
std::vector<Ligne> lignes_de(const fs::path& base) {
  sqlite3* db = nullptr;
  verifier(sqlite3_open(base.c_str(), &db), db);
  sqlite3_stmt* st = nullptr;
  verifier(sqlite3_prepare_v2(db, "SELECT path, symbols, body FROM docs", -1, &st, nullptr), db);
  std::vector<Ligne> r;
  auto col = [&](int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))) : std::string();
  };
  while (sqlite3_step(st) == SQLITE_ROW) r.push_back({col(0), col(1), col(2)});
  sqlite3_finalize(st);
  sqlite3_close(db);
  return r;
}

// Le pair : table FTS5 neuve, mêmes textes insérés en une transaction.
void inserer_pair(const fs::path& base, const std::vector<Ligne>& lignes) {
  fs::remove(base);
  sqlite3* db = nullptr;
  verifier(sqlite3_open(base.c_str(), &db), db);
  verifier(sqlite3_exec(db,
                        "CREATE VIRTUAL TABLE docs USING fts5(path, symbols, body, tokenize='porter unicode61');"
                        "BEGIN",
                        nullptr, nullptr, nullptr),
           db);
  sqlite3_stmt* st = nullptr;
  verifier(sqlite3_prepare_v2(db, "INSERT INTO docs(path, symbols, body) VALUES (?, ?, ?)", -1, &st, nullptr), db);
  for (const auto& l : lignes) {
    sqlite3_bind_text(st, 1, l.path.data(), static_cast<int>(l.path.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 2, l.symbols.data(), static_cast<int>(l.symbols.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 3, l.body.data(), static_cast<int>(l.body.size()), SQLITE_STATIC);
    verifier(sqlite3_step(st), db);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  verifier(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

}  // namespace

int main() {
  velmora::test::DossierTemp tmp("velmora-bench-index");
  const fs::path copie = tmp / "include";
  fs::copy("/usr/include", copie, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const fs::path fichier = velmora::chemin_index(fs::canonical(copie));

  // Reconstruction : un index neuf à chaque tour, comme à la première recherche dans un espace. Les
  // tours des deux côtés alternent, pour que la charge de la machine pèse autant sur l'un que sur l'autre.
  auto rebuild = [&] {
    fs::remove(fichier);
    velmora::IndexFTS index(copie);
    index.rebuild();
  };
  rebuild();
  const std::vector<Ligne> lignes = lignes_de(fichier);
  const fs::path pair_base = tmp / "pair.sqlite";
  const auto rebuild_mesure =
      velmora::bench::medianes_alternees(rebuild, [&] { inserer_pair(pair_base, lignes); }, 3);
  velmora::bench::rapporter("index_rebuild", rebuild_mesure, 1.5);

  // Recherche : l'outil `search` contre la requête nue préparée, même expression MATCH.
  const auto outils = velmora::adaptateurs::outils_fichiers(copie, {.read_only = true});
  const auto& search = *outils.back();
  const char* const requete = "pthread_mutex_lock";
  const velmora::json::Valeur args = {{"query", requete}, {"limit", 20}};
  const std::string expression = velmora::fts::_fts_query(requete);
  constexpr int TOURS = 20;
  sqlite3* db = nullptr;
  verifier(sqlite3_open(fichier.c_str(), &db), db);
  sqlite3_stmt* st = nullptr;
  verifier(sqlite3_prepare_v2(db,
                              "SELECT path, symbols, snippet(docs, 2, '«', '»', '…', 24) AS snip FROM docs "
                              "WHERE docs MATCH ? LIMIT ?",
                              -1, &st, nullptr),
           db);
  const auto search_mesure = velmora::bench::medianes_alternees([&] {
    for (int i = 0; i < TOURS; ++i)
      if (search.fn(args).find("\"count\": 0") != std::string::npos) std::abort();
  }, [&] {
    for (int i = 0; i < TOURS; ++i) {
      sqlite3_bind_text(st, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_STATIC);
      sqlite3_bind_int(st, 2, 20);
      int n = 0;
      while (sqlite3_step(st) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_text(st, 2));
        ++n;
      }
      sqlite3_reset(st);
      if (n == 0) std::abort();
    }
  }, 15);
  sqlite3_finalize(st);
  sqlite3_close(db);
  velmora::bench::rapporter("index_search", search_mesure, 1.5);
  return 0;
}
