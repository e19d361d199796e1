/*
 * Keeps a SQLite FTS5 index of a workspace's text files and searches it. `rebuild` and
 * `update_paths` open a connection, take the write lock, write rows and commit; if an exception
 * comes in between, the Connexion destructor rolls back. `_iter_fichiers` finds the files, and
 * `_indexer_fichier` filters, reads and decodes them, then stores relative path, symbol names and
 * body. `search` fills an empty index first, runs a MATCH query, and falls back to LIKE on an
 * operational error. SQLite failures leave as ErreurIndex.
 */
#include "filesystem/index/fts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "filesystem/operations/confinement.hpp"
#include "socle/erreurs_systeme.hpp"
#include "socle/fichiers.hpp"
#include "socle/texte.hpp"

namespace velmora::fts {

// Entries are in lowercase with their dot, the form `_indexer_fichier` looks up: "Main.CPP" is
// searched as ".cpp".
const std::set<std::string, std::less<>> _EXTENSIONS = {
    ".c",   ".cjs", ".cpp", ".css", ".go",  ".h",  ".hpp", ".html",   ".java", ".js",
    ".json", ".jsx", ".kt",  ".md",  ".mjs", ".php", ".py",  ".pyi",   ".rb",   ".rs",
    ".sh",  ".sql", ".svelte", ".toml", ".ts", ".tsx", ".txt", ".vue", ".yaml", ".yml",
};

// Compared with the bare directory name at whatever depth, case included. ".velmora" holds the
// index itself, which the walk must not enter.
const std::set<std::string, std::less<>> _IGNORE_DIRS = {
    ".git", ".hg",  ".mypy_cache", ".pytest_cache", ".svn", ".tox",   ".velmora", ".venv",
    "__pycache__", "build", "dist", "node_modules", "target", "vendor", "venv",
};

// `definition_en` applies this pattern by hand, so a keyword added here must be added there too.
const char* const _SYMBOLE =
    R"((?:^|\n)\s*(?:export\s+)?(?:async\s+)?(?:def|class|function|const|let|var|fn|func|type|interface|struct)\s+([A-Za-z_][\w]*))";

namespace {

// Column order matters: CHERCHER names the body by its index, 2. FTS5 puts no uniqueness on path,
// so replacing a file means deleting its row first. IF NOT EXISTS leaves an existing table
// untouched: new columns or a new tokenizer take effect once the table has been dropped.
const char* const SCHEMA_DOCS =
    "CREATE VIRTUAL TABLE IF NOT EXISTS docs USING fts5(path, symbols, body, tokenize='porter unicode61')";
const char* const SCHEMA_META = "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT)";
const char* const INSERER = "INSERT INTO docs(path, symbols, body) VALUES (?, ?, ?)";
const char* const RETIRER = "DELETE FROM docs WHERE path = ?";
// Une ligne suffit à savoir si la table est vide (un comptage parcourrait tout le contenu).
const char* const NON_VIDE = "SELECT 1 FROM docs LIMIT 1";
// The snippet is cut from the body, with at most 24 tokens and the matches between « and ». There
// is no ORDER BY, so LIMIT does not select by relevance.
const char* const CHERCHER =
    "SELECT path, symbols, snippet(docs, 2, '«', '»', '…', 24) AS snip FROM docs WHERE docs MATCH ? LIMIT ?";
// Returns its columns in the same positions as CHERCHER, because `hit` reads both queries by
// column number.
const char* const REPLI =
    "SELECT path, symbols, substr(body, 1, 160) AS snip FROM docs "
    "WHERE path LIKE ? OR symbols LIKE ? OR body LIKE ? LIMIT ?";

// Texte d'une colonne (null → texte vide).
std::string colonne(sqlite3_stmt* st, int i) {
  // The text belongs to SQLite and lasts until the next step or reset, hence the copy. The byte
  // count is asked after the text, since fetching the text may convert the value.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  if (p == nullptr) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
}

// Remet une instruction préparée à zéro à la sortie de portée (liaisons effacées).
struct Remise {
  sqlite3_stmt* st;
  // Statements are cached and reused, so they must be left reset: a SELECT stopped on a row would
  // otherwise make the later DROP TABLE fail as locked. Clearing the bindings also drops pointers
  // to texts about to be freed.
  ~Remise() {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
};

// SQLITE_STATIC means SQLite keeps the pointer without copying. The text must outlive the
// execution, so callers declare it before the Remise that clears the binding.
void lier_texte(Connexion& c, sqlite3_stmt* st, int i, std::string_view t) {
  const int rc = sqlite3_bind_text64(st, i, t.data(), t.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) c.echec(rc);
}

void lier_entier(Connexion& c, sqlite3_stmt* st, int i, std::int64_t v) {
  const int rc = sqlite3_bind_int64(st, i, v);
  if (rc != SQLITE_OK) c.echec(rc);
}

// Exécute une instruction sans ligne de résultat.
void executer_sans_ligne(Connexion& c, sqlite3_stmt* st) {
  const int rc = sqlite3_step(st);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) c.echec(rc);
}

// Lit un fichier ordinaire d'au plus _MAX_FICHIER octets (liens suivis) ; absent quand il est écarté
// (trop grand, pas un fichier ordinaire, illisible).
std::optional<std::string> lire_fichier(const confinement::Racine& racine, const fs::path& p) {
  // Ouvert sous l'espace : un lien n'est suivi que vers l'espace, hors de la partie réservée de `.velmora`.
  const int fd = racine.ouvrir_entree(p.native(), O_RDONLY | O_NONBLOCK);
  // O_NONBLOCK keeps the open from waiting on a named pipe without a writer; the S_ISREG test
  // below then discards it.
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> r;
  // Type and size are asked of the open descriptor, not of the path, so they describe the very
  // file being read even if the name is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= _MAX_FICHIER) {
    std::string octets;
    octets.resize(static_cast<std::size_t>(st.st_size));
    std::size_t lu = 0;
    bool ok = true;
    // The end is known when read returns 0, not when the expected size is reached. For 100 bytes:
    // the first read fills the buffer, it grows to 4196, the next read gives 0, and the final
    // resize brings it back to 100.
    while (true) {
      if (lu == octets.size()) octets.resize(octets.size() + 4096);  // fichier qui grandit pendant la lecture
      const ssize_t n = ::read(fd, octets.data() + lu, octets.size() - lu);
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      if (n == 0) break;
      lu += static_cast<std::size_t>(n);
    }
    if (ok) {
      octets.resize(lu);
      r = std::move(octets);
    }
  }
  ::close(fd);
  return r;
}

// UTF-8 (séquences invalides → U+FFFD) et fins de ligne CR LF et CR seuls → LF.
std::string decoder_texte(std::string octets) {
  // "a\r\nb\rc" becomes "a\nb\nc". Working on bytes before the UTF-8 check is sound because CR and
  // LF cannot occur inside a multi-byte sequence.
  if (std::memchr(octets.data(), '\r', octets.size()) != nullptr) {
    std::string n;
    n.reserve(octets.size());
    for (std::size_t i = 0; i < octets.size(); ++i) {
      if (octets[i] == '\r') {
        n.push_back('\n');
        if (i + 1 < octets.size() && octets[i + 1] == '\n') ++i;
      } else {
        n.push_back(octets[i]);
      }
    }
    octets.swap(n);
  }
  if (!texte::utf8_valide(octets)) return texte::reparer(octets);
  return octets;
}

// Longueur de l'espace blanche qui commence en `i` (0 si aucune).
std::size_t blanc_en(std::string_view t, std::size_t i) {
  if (i >= t.size()) return 0;
  const unsigned char c = static_cast<unsigned char>(t[i]);
  if (c < 0x80) return texte::est_blanc(c) ? 1 : 0;
  std::size_t j = i;
  // `lire_point` moves `j` past the code point, so `j - i` is its length in bytes: 2 for a blank
  // encoded on two bytes.
  return texte::est_blanc(texte::lire_point(t, j)) ? j - i : 0;
}

std::size_t sauter_blancs(std::string_view t, std::size_t i) {
  while (std::size_t n = blanc_en(t, i)) i += n;
  return i;
}

// `mot` en `i` suivi d'au moins une espace blanche : position après ces blancs, sinon npos.
std::size_t mot_puis_blancs(std::string_view t, std::size_t i, std::string_view mot) {
  // The blank required after the word keeps "define x" from being read as "def". `i` must not
  // exceed the length of the text, or compare throws.
  if (t.compare(i, mot.size(), mot) != 0 || blanc_en(t, i + mot.size()) == 0) return std::string_view::npos;
  return sauter_blancs(t, i + mot.size());
}

// Essai du motif des définitions à partir de `i` : rend (début, fin) du nom capturé, ou rien.
std::optional<std::pair<std::size_t, std::size_t>> definition_en(std::string_view t, std::size_t i) {
  // The order of the words does not matter: with a blank required after each, "func" and
  // "function" cannot both match at the same place.
  static constexpr std::string_view MOTS[] = {"def", "class", "function", "const", "let",      "var",
                                               "fn",  "func",  "type",     "interface", "struct"};
  // Line breaks count as blanks here, so a definition below several empty lines is reached from
  // the first of them.
  i = sauter_blancs(t, i);
  // « export » et « async » ne commencent aucun mot-clé : les prendre quand ils sont là ne change rien
  // aux autres chemins du motif.
  if (std::size_t j = mot_puis_blancs(t, i, "export"); j != std::string_view::npos) i = j;
  // Tried after "export", so "export async function f" gives f, while "async export" leads to no
  // keyword.
  if (std::size_t j = mot_puis_blancs(t, i, "async"); j != std::string_view::npos) i = j;
  std::size_t nom = std::string_view::npos;
  for (std::string_view mot : MOTS) {
    nom = mot_puis_blancs(t, i, mot);
    if (nom != std::string_view::npos) break;
  }
  if (nom == std::string_view::npos || nom >= t.size()) return std::nullopt;
  const char c = t[nom];
  // The first character must be an ASCII letter or "_", so "const {a}" gives nothing. The
  // following ones may be non-ASCII letters or digits: "café" is taken whole.
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) return std::nullopt;
  std::size_t fin = nom + 1;
  while (fin < t.size()) {
    const unsigned char o = static_cast<unsigned char>(t[fin]);
    if (o < 0x80) {
      if (!std::isalnum(o) && o != '_') break;
      ++fin;
      continue;
    }
    std::size_t j = fin;
    if (!texte::est_alphanumerique(texte::lire_point(t, j))) break;
    fin = j;
  }
  return std::make_pair(nom, fin);
}

}  // namespace

// Returns the names separated by blanks, in order of appearance and with repeats, stopping at
// MAX_SYMBOLES.
std::string _symboles(std::string_view corps) {
  // Une définition ne commence qu'en tête du texte ou sur un saut de ligne (le « ^ » qui suit un saut de
  // ligne mène au même essai que ce saut de ligne lui-même) : seules ces positions sont essayées.
  std::string noms;
  std::size_t n = 0;
  std::size_t essai = 0;
  while (n < MAX_SYMBOLES && essai < corps.size()) {
    if (auto d = definition_en(corps, essai)) {
      if (n > 0) noms.push_back(' ');
      noms.append(corps.substr(d->first, d->second - d->first));
      ++n;
      // The search resumes at the line break after the name, so one line gives at most one name.
      // At the end of the text find returns npos, which ends the loop.
      essai = corps.find('\n', d->second);
    } else {
      // A failed attempt on a line break must move one further, or the loop would stay there. For
      // "x\ndef f", the attempt at 0 fails, the next starts at 1 and captures f.
      essai = corps.find('\n', corps[essai] == '\n' ? essai + 1 : essai);
    }
  }
  return noms;
}

namespace {

// Vrai quand la table `docs` n'a aucune ligne.
bool table_vide(Connexion& conn) {
  sqlite3_stmt* st = conn.preparer(NON_VIDE);
  Remise remise{st};
  const int rc = sqlite3_step(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) conn.echec(rc);
  // SQLITE_DONE on the first step means that no row came out.
  return rc == SQLITE_DONE;
}

// Un résultat de ligne de recherche.
Valeur hit(sqlite3_stmt* st) {
  Valeur h = Valeur::object();
  h["path"] = colonne(st, 0);
  h["symbols"] = texte::debut(colonne(st, 1), 200);
  h["snippet"] = texte::debut(colonne(st, 2), 240);
  return h;
}

}  // namespace

// --- Erreurs et connexion -------------------------------------------------------------------------

bool ErreurIndex::operationnelle() const {
  // The low byte holds the primary code: SQLITE_IOERR_READ, 266, is reduced to SQLITE_IOERR, 10.
  // `search` uses the answer to choose between the LIKE fallback and rethrowing; a damaged file is
  // not in the list, so it is rethrown.
  switch (code & 0xff) {
    case SQLITE_ERROR:
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_EMPTY:
    case SQLITE_SCHEMA:
      return true;
    default:
      return false;
  }
}

namespace {

// « <cause>: '<fichier>' », comme une erreur du système sur un fichier.
std::string avec_fichier(const std::string& cause, const fs::path& fichier) { return cause + ": '" + fichier.string() + "'"; }

}  // namespace

// Groups extended codes by their low byte as well, but the default case shows the full code.
std::string _cause_sqlite(int code) {
  std::string cause;
  switch (code & 0xff) {
    case SQLITE_FULL: cause = "base ou disque plein"; break;
    case SQLITE_READONLY: cause = "base en lecture seule"; break;
    case SQLITE_BUSY: cause = "base occupée par un autre accès (attente dépassée)"; break;
    case SQLITE_LOCKED: cause = "table verrouillée"; break;
    case SQLITE_CORRUPT: cause = "fichier de la base endommagé"; break;
    case SQLITE_NOTADB: cause = "le fichier n'est pas une base SQLite"; break;
    case SQLITE_CANTOPEN: cause = "impossible d'ouvrir le fichier de la base"; break;
    case SQLITE_IOERR: cause = "erreur d'entrée-sortie sur la base"; break;
    case SQLITE_PERM: cause = "accès à la base refusé"; break;
    case SQLITE_AUTH: cause = "accès à la base refusé"; break;
    case SQLITE_NOMEM: cause = "mémoire insuffisante"; break;
    case SQLITE_TOOBIG: cause = "donnée trop grande pour la base"; break;
    case SQLITE_NOLFS: cause = "fichier de la base trop grand pour ce système"; break;
    case SQLITE_INTERRUPT: cause = "opération de la base interrompue"; break;
    case SQLITE_ABORT: cause = "opération de la base abandonnée"; break;
    case SQLITE_PROTOCOL: cause = "verrouillage de la base impossible"; break;
    case SQLITE_SCHEMA: cause = "schéma de la base changé pendant l'opération"; break;
    case SQLITE_CONSTRAINT: cause = "contrainte de la base non respectée"; break;
    case SQLITE_MISMATCH: cause = "type de donnée inattendu pour la base"; break;
    case SQLITE_RANGE: cause = "paramètre de requête hors limites"; break;
    case SQLITE_MISUSE: cause = "emploi incorrect de la base"; break;
    case SQLITE_ERROR: cause = "requête refusée par la base"; break;
    default: cause = "erreur de la base (code " + std::to_string(code) + ")"; break;
  }
  return cause;
}

Connexion::Connexion(const fs::path& fichier) : _fichier(fichier) {
  const int rc = sqlite3_open_v2(fichier.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite may hand back a handle even when opening fails. It must be closed here, because the
    // destructor does not run when the constructor throws.
    sqlite3_close_v2(_db);
    _db = nullptr;
    throw ErreurIndex(avec_fichier(_cause_sqlite(rc), fichier), rc);
  }
  // A locked base is retried for up to ATTENTE_VERROU_MS before SQLITE_BUSY comes back.
  sqlite3_busy_timeout(_db, ATTENTE_VERROU_MS);
}

Connexion::Connexion(Connexion&& autre) noexcept
    : _db(autre._db), _fichier(std::move(autre._fichier)), _preparees(std::move(autre._preparees)), _transaction(autre._transaction) {
  // The source is emptied so that a single object finalizes the statements, rolls back and closes.
  autre._db = nullptr;
  autre._preparees.clear();
  autre._transaction = false;
}

Connexion::~Connexion() {
  // Order matters: statements are finalized first, then an unfinished transaction is rolled back,
  // then the handle is closed.
  for (auto& [sql, st] : _preparees) sqlite3_finalize(st);
  if (_db == nullptr) return;
  if (_transaction) sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(_db);
}

// Does not return: callers rely on the throw to stop after a failed call.
void Connexion::echec(int code) const {
  throw ErreurIndex(avec_fichier(_cause_sqlite(code), _fichier), code);
}

void Connexion::executer(const char* sql) {
  const int rc = sqlite3_exec(_db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) echec(rc);
}

// The connection keeps ownership of the statement: callers reset it through Remise and must not
// finalize it.
sqlite3_stmt* Connexion::preparer(const char* sql) {
  for (auto& [s, st] : _preparees)
    if (s == sql) return st;
  sqlite3_stmt* st = nullptr;
  const int rc = sqlite3_prepare_v2(_db, sql, -1, &st, nullptr);
  if (rc != SQLITE_OK) echec(rc);
  _preparees.emplace_back(sql, st);
  return st;
}

void Connexion::commencer() {
  // IMMEDIATE takes the write lock at once, so the emptiness test and the writes that follow see
  // the same state, with no other writer in between.
  executer("BEGIN IMMEDIATE");
  _transaction = true;
}

void Connexion::valider() {
  executer("COMMIT");
  // Cleared after COMMIT has succeeded; if it fails, the destructor still rolls back.
  _transaction = false;
}

// --- Requête FTS5 -----------------------------------------------------------------------------

fs::path chemin_index(const fs::path& workspace) { return workspace / ".velmora" / "index" / "fts.sqlite"; }

// Turns free text into quoted terms joined by OR: "foo(bar) src/a.c" gives "foo" OR "bar" OR
// "src/a.c", each in double quotes. The quotes make FTS5 read dots, dashes and words such as AND
// as text, not as syntax. Terms after the twelfth are dropped.
std::string _fts_query(std::string_view q) {
  auto jeton = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '/' || c == '-';
  };
  std::string r;
  std::size_t n = 0, i = 0;
  while (i < q.size() && n < 12) {
    if (!jeton(q[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < q.size() && jeton(q[j])) ++j;
    if (n > 0) r += " OR ";
    r.push_back('"');
    r.append(q.substr(i, j - i));
    r.push_back('"');
    ++n;
    i = j;
  }
  // Without an ASCII term, the query goes on with its quotes doubled; if FTS5 refuses it, `search`
  // moves to LIKE.
  if (n == 0) return texte::remplacer_tout(q, "\"", "\"\"");
  return r;
}

// --- IndexFTS -----------------------------------------------------------------------------------

namespace {

fs::path racine_resolue(const fs::path& workspace) {
  try {
    return fichiers::resoudre(workspace);
  } catch (const std::exception& e) {
    // Code 0 marks a failure that does not come from SQLite; `operationnelle` answers false for
    // it.
    throw ErreurIndex(erreurs_systeme::message(e), 0);
  }
}

}  // namespace

// `path` is computed from the resolved `workspace` member, so `workspace` must be declared first
// in the class. The directory must exist before `_init_db`, as SQLite creates the file but not its
// parents.
IndexFTS::IndexFTS(const fs::path& ws) : workspace(racine_resolue(ws)), path(chemin_index(workspace)) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw ErreurIndex(erreurs_systeme::avec_objet(ec.value(), path.parent_path().string()), 0);
  _init_db();
}

Connexion IndexFTS::_connect() const { return Connexion(path); }

void IndexFTS::_init_db() const {
  Connexion c = _connect();
  c.executer(SCHEMA_DOCS);
  c.executer(SCHEMA_META);
}

// Walks depth first with an explicit stack and stops when the visitor returns false. Links to
// directories are not followed, so a link cannot make it loop.
void IndexFTS::_iter_fichiers(const std::function<bool(const fs::path&, bool)>& visiteur) const {
  const confinement::Racine racine(workspace);
  std::vector<std::string> pile{workspace.string()};
  while (!pile.empty()) {
    const std::string dossier = std::move(pile.back());
    pile.pop_back();
    int ouvert = -1;
    try {
      ouvert = racine.ouvrir(dossier, O_RDONLY | O_DIRECTORY);
    } catch (const std::exception&) {
      // A directory that cannot be opened is skipped, and the rest of the walk goes on.
      continue;
    }
    if (ouvert < 0) continue;
    fichiers::Fd fd(ouvert);
    std::vector<std::string> sous;
    std::vector<std::pair<std::string, bool>> fichiers_vus;
    fichiers::parcourir_liste(fichiers::liste_de(fd.fd), [&](int d, const dirent& e) {
      const std::string_view nom = e.d_name;
      std::string complet = dossier;
      // Avoids a double slash when the workspace is "/".
      if (complet.back() != '/') complet.push_back('/');
      complet.append(nom);
      unsigned char type = e.d_type;
      // Some file systems do not report the entry type. The fallback does not follow links, so a
      // link is still recognised as one.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(d, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        if (_IGNORE_DIRS.count(nom) == 0) sous.push_back(std::move(complet));
      } else if (type == DT_REG) {
        fichiers_vus.emplace_back(std::move(complet), false);
      } else if (type == DT_LNK) {
        // Un lien vers un fichier ordinaire de l'espace compte ; vers un dossier, ou hors de l'espace, jamais.
        fs::path cible;
        struct stat st {};
        if (racine.lien_permis(complet, cible) && ::stat(cible.c_str(), &st) == 0 && S_ISREG(st.st_mode))
          fichiers_vus.emplace_back(std::move(complet), true);
      }
      return true;
    });
    for (const auto& [f, lien] : fichiers_vus)
      if (!visiteur(fs::path(f), lien)) return;
    // Pushed in reverse so that the first directory listed is popped first: for a then b, b is
    // pushed, then a.
    for (auto it = sous.rbegin(); it != sous.rend(); ++it) pile.push_back(std::move(*it));
  }
}

// Returns true when a row was inserted, false when the file is set aside. It does not remove an
// older row for the same path: the caller must have done so.
bool IndexFTS::_indexer_fichier(Connexion& conn, const fs::path& fichier, bool lien) const {
  // 1. Extension.
  const std::string nom = fichier.filename().string();
  // Leading dots do not start an extension: for ".bashrc", `debut` is 1 and the last dot is at 0,
  // so the file is refused, while ".env.json" gives ".json".
  std::size_t debut = 0;
  while (debut < nom.size() && nom[debut] == '.') ++debut;
  const std::size_t point = nom.rfind('.');
  if (point == std::string::npos || point < debut) return false;
  std::string ext = nom.substr(point);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (_EXTENSIONS.count(ext) == 0) return false;
  // 2 à 4. Taille, lecture et décodage.
  const confinement::Racine racine(workspace);
  std::optional<std::string> octets = lire_fichier(racine, fichier);
  if (!octets) return false;
  const std::string corps = decoder_texte(std::move(*octets));
  // 5. Chemin gardé : liens résolus, relatif à la racine.
  std::string rel;
  if (lien) {
    // A link is stored under the resolved path of its target, the form `update_paths` looks for.
    rel = _relatif(fichier.string());
    if (rel.empty() || rel == ".") return false;
  } else {
    const std::string& racine = workspace.native();
    const std::string& f = fichier.native();
    if (f.size() <= racine.size() + 1 || f.compare(0, racine.size(), racine) != 0) return false;
    // Cuts the root without touching the disk: with root "/ws", "/ws/src/a.c" loses 4 characters
    // and gives "src/a.c". Root "/" already ends with the separator, hence 1.
    rel = f.substr(racine == "/" ? 1 : racine.size() + 1);
  }
  // 6. Symboles.
  const std::string noms = _symboles(corps);
  // 7. Ligne.
  sqlite3_stmt* st = conn.preparer(INSERER);
  Remise remise{st};
  lier_texte(conn, st, 1, rel);
  lier_texte(conn, st, 2, noms);
  lier_texte(conn, st, 3, corps);
  executer_sans_ligne(conn, st);
  return true;
}

// Gives the form in which paths are stored, "." for the root itself, and the empty text for a path
// outside the workspace or one that cannot be resolved.
std::string IndexFTS::_relatif(std::string_view brut) const {
  try {
    const fs::path p(brut);
    // Un chemin relatif part de la racine, jamais du dossier courant ; « ~ » n'y est qu'un nom.
    const fs::path resolu = fichiers::resoudre(p.is_absolute() ? p : workspace / p);
    if (!fichiers::est_sous(resolu, workspace)) return {};
    const fs::path rel = resolu.lexically_relative(workspace);
    return rel.empty() ? std::string(".") : rel.generic_string();
  } catch (const std::exception&) {
    return {};
  }
}

// Must run inside a transaction: other connections keep seeing the old content until the commit,
// and a failure midway brings it back.
std::int64_t IndexFTS::_remplir(Connexion& conn) const {
  if (!table_vide(conn)) {
    // Vider une table FTS5 ligne à ligne relit chaque texte pour défaire son index : recréer la table
    // dans la même transaction donne le même contenu bien plus vite.
    conn.executer("DROP TABLE docs");
    conn.executer(SCHEMA_DOCS);
  }
  std::int64_t n = 0;
  _iter_fichiers([&](const fs::path& f, bool lien) {
    if (_indexer_fichier(conn, f, lien)) ++n;
    return true;
  });
  return n;
}

Valeur IndexFTS::rebuild() const {
  Connexion conn = _connect();
  conn.commencer();
  const std::int64_t n = _remplir(conn);
  conn.valider();
  Valeur r = Valeur::object();
  r["indexed"] = n;
  r["path"] = path.lexically_relative(workspace).generic_string();
  return r;
}

// Refreshes the given paths; "updated" counts those indexed again, not the removed ones nor the
// files added by a first filling.
Valeur IndexFTS::update_paths(const std::vector<std::string>& paths) const {
  Connexion conn = _connect();
  conn.commencer();
  if (table_vide(conn)) _remplir(conn);  // index jamais construit : il ne reste jamais partiel
  std::int64_t n = 0;
  for (const auto& brut : paths) {
    const std::string rel = _relatif(brut);
    if (rel.empty()) continue;
    {
      // The old row goes before the file is examined, so a file that was deleted or no longer
      // qualifies leaves the index.
      sqlite3_stmt* st = conn.preparer(RETIRER);
      Remise remise{st};
      lier_texte(conn, st, 1, rel);
      executer_sans_ligne(conn, st);
    }
    if (rel == ".") continue;
    const fs::path cible = workspace / rel;
    struct stat st {};
    // `rel` is already resolved, so the file is passed as an ordinary one, not as a link.
    if (::stat(cible.c_str(), &st) == 0 && S_ISREG(st.st_mode) && _indexer_fichier(conn, cible, false)) ++n;
  }
  conn.valider();
  Valeur r = Valeur::object();
  r["updated"] = n;
  return r;
}

Valeur IndexFTS::search(std::string_view query, std::int64_t limit) const {
  const std::string q = texte::trim(query);
  if (q.empty()) {
    Valeur r = Valeur::object();
    r["error"] = "query vide";
    r["matches"] = Valeur::array();
    return r;
  }
  // 0 means the default of 20; a negative value becomes 1, and a large one is cut to _MAX_HITS.
  std::int64_t limite = limit == 0 ? 20 : limit;
  limite = std::max<std::int64_t>(1, std::min(limite, _MAX_HITS));
  std::optional<Connexion> conn;
  conn.emplace(_connect());
  if (table_vide(*conn)) {
    // The connection is closed first because `rebuild` opens its own to write. In a workspace with
    // nothing to index the table stays empty, so each search walks it again.
    conn.reset();
    rebuild();
    conn.emplace(_connect());
  }
  Valeur hits = Valeur::array();
  auto lire_lignes = [&](sqlite3_stmt* st) {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) hits.push_back(hit(st));
    if (rc != SQLITE_DONE) conn->echec(rc);
  };
  const std::string expression = _fts_query(q);
  try {
    sqlite3_stmt* st = conn->preparer(CHERCHER);
    Remise remise{st};
    lier_texte(*conn, st, 1, expression);
    lier_entier(*conn, st, 2, limite);
    lire_lignes(st);
  } catch (const ErreurIndex& e) {
    if (!e.operationnelle()) throw;
    // The error may come after some rows have been read; they are dropped so that the fallback
    // does not add to them.
    hits = Valeur::array();
    const std::string like = "%" + q + "%";
    sqlite3_stmt* st = conn->preparer(REPLI);
    Remise remise{st};
    lier_texte(*conn, st, 1, like);
    lier_texte(*conn, st, 2, like);
    lier_texte(*conn, st, 3, like);
    lier_entier(*conn, st, 4, limite);
    lire_lignes(st);
  }
  Valeur r = Valeur::object();
  r["query"] = q;
  // Counted before the move, which leaves `hits` without its content.
  const auto n = hits.size();
  r["matches"] = std::move(hits);
  r["count"] = n;
  return r;
}

}  // namespace velmora::fts
