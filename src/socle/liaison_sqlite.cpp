// Relais de SQLite (voir socle/liaison.hpp) : les fonctions de libsqlite3 qu'emploie l'index du
// programme.
#include <sqlite3.h>

#include "socle/liaison.hpp"

namespace {

// The versioned name comes first; the unversioned one is tried only if `dlopen` refuses it.
constexpr const char* SQLITE_NOMS[] = {"libsqlite3.so.0", "libsqlite3.so", nullptr};

template <class F>
F sqlite(const char* nom) {
  return velmora::liaison::fonction<F>(SQLITE_NOMS, nom);
}

}  // namespace

// The lookup is paid once per function: later calls read the static pointer and do not take the
// lock in `symbole`.
#define VELMORA_RELAIS(nom) static const auto f = sqlite<decltype(&::nom)>(#nom)

extern "C" {

// Even on failure SQLite usually stores a handle in `*db`, which must still be closed.
int sqlite3_open_v2(const char* fichier, sqlite3** db, int drapeaux, const char* vfs) {
  VELMORA_RELAIS(sqlite3_open_v2);
  return f(fichier, db, drapeaux, vfs);
}
int sqlite3_close_v2(sqlite3* db) {
  VELMORA_RELAIS(sqlite3_close_v2);
  return f(db);
}
int sqlite3_busy_timeout(sqlite3* db, int ms) {
  VELMORA_RELAIS(sqlite3_busy_timeout);
  return f(db, ms);
}
int sqlite3_exec(sqlite3* db, const char* sql, int (*rappel)(void*, int, char**, char**), void* arg, char** erreur) {
  VELMORA_RELAIS(sqlite3_exec);
  return f(db, sql, rappel, arg, erreur);
}
int sqlite3_prepare_v2(sqlite3* db, const char* sql, int n, sqlite3_stmt** stmt, const char** reste) {
  VELMORA_RELAIS(sqlite3_prepare_v2);
  return f(db, sql, n, stmt, reste);
}
int sqlite3_step(sqlite3_stmt* s) {
  VELMORA_RELAIS(sqlite3_step);
  return f(s);
}
int sqlite3_reset(sqlite3_stmt* s) {
  VELMORA_RELAIS(sqlite3_reset);
  return f(s);
}
int sqlite3_finalize(sqlite3_stmt* s) {
  VELMORA_RELAIS(sqlite3_finalize);
  return f(s);
}
int sqlite3_clear_bindings(sqlite3_stmt* s) {
  VELMORA_RELAIS(sqlite3_clear_bindings);
  return f(s);
}
int sqlite3_bind_int64(sqlite3_stmt* s, int i, sqlite3_int64 v) {
  VELMORA_RELAIS(sqlite3_bind_int64);
  return f(s, i, v);
}
// `n` counts bytes, not characters, and `i` starts at 1. `liberer` tells SQLite who owns the text:
// a destructor, or one of the constants SQLITE_STATIC and SQLITE_TRANSIENT.
int sqlite3_bind_text64(sqlite3_stmt* s, int i, const char* t, sqlite3_uint64 n, void (*liberer)(void*),
                        unsigned char encodage) {
  VELMORA_RELAIS(sqlite3_bind_text64);
  return f(s, i, t, n, liberer, encodage);
}
// The text is valid only until the statement is stepped, reset or finalized, so copy it before
// moving on; a SQL NULL gives a null pointer.
const unsigned char* sqlite3_column_text(sqlite3_stmt* s, int i) {
  VELMORA_RELAIS(sqlite3_column_text);
  return f(s, i);
}
// Call it after `sqlite3_column_text`, so that the count matches the UTF-8 form of the value.
int sqlite3_column_bytes(sqlite3_stmt* s, int i) {
  VELMORA_RELAIS(sqlite3_column_bytes);
  return f(s, i);
}
const char* sqlite3_errmsg(sqlite3* db) {
  VELMORA_RELAIS(sqlite3_errmsg);
  return f(db);
}
const char* sqlite3_errstr(int code) {
  VELMORA_RELAIS(sqlite3_errstr);
  return f(code);
}

}  // extern "C"
