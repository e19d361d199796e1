// Index plein texte de l'espace de travail : une base SQLite (table FTS5 `docs`) sous
// `.velmora/index/fts.sqlite`, reconstruite d'un bloc, mise à jour chemin par chemin, et sa recherche
// avec extraits surlignés et repli par sous-chaîne.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "socle/json.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::fts {

namespace fs = std::filesystem;
using Valeur = json::Valeur;

// Extensions indexées (minuscules, point compris).
extern const std::set<std::string, std::less<>> _EXTENSIONS;
// Dossiers dont le contenu n'est pas indexé (noms exacts, sensibles à la casse), sous la racine seulement.
extern const std::set<std::string, std::less<>> _IGNORE_DIRS;
// Motif des définitions (multiligne) : le nom est le groupe 1.
extern const char* const _SYMBOLE;
// Plus grande taille indexée, en octets.
inline constexpr std::uintmax_t _MAX_FICHIER = 400000;
// Plafond des résultats d'une recherche.
inline constexpr std::int64_t _MAX_HITS = 30;
// Nombre de noms de définitions gardés par fichier.
inline constexpr std::size_t MAX_SYMBOLES = 80;
// Délai d'attente d'une base verrouillée, en millisecondes.
inline constexpr int ATTENTE_VERROU_MS = 30000;

// Échec de la base ou du dossier de l'index. `code` : le code SQLite (0 pour une erreur du système).
class ErreurIndex : public std::runtime_error {
 public:
  ErreurIndex(const std::string& message, int code) : std::runtime_error(message), code(code) {}
  // Vrai pour la famille « opérationnelle » de SQLite : expression FTS5 rejetée, base verrouillée,
  // lecture seule, disque plein, fichier impossible à ouvrir…
  bool operationnelle() const;
  int code;
};

// La cause en français d'un échec de SQLite, d'après son code (étendu ou non), jamais le message
// anglais de la bibliothèque.
std::string _cause_sqlite(int code);

// Une connexion à la base de l'index, fermée à la destruction ; une transaction ouverte et non
// validée est alors abandonnée. Ne quitte jamais le fil qui l'a ouverte.
class Connexion {
 public:
  // Ouvre (et crée au besoin) le fichier, avec l'attente de verrou de 30 s.
  // Exceptions : ErreurIndex.
  explicit Connexion(const fs::path& fichier);
  ~Connexion();
  Connexion(const Connexion&) = delete;
  Connexion& operator=(const Connexion&) = delete;
  Connexion(Connexion&&) noexcept;

  // Exécute une ou plusieurs instructions sans paramètre. Exceptions : ErreurIndex.
  void executer(const char* sql);
  // Instruction préparée gardée par la connexion (préparée une fois par texte SQL).
  // Exceptions : ErreurIndex.
  sqlite3_stmt* preparer(const char* sql);
  void commencer();   // BEGIN IMMEDIATE : le verrou d'écriture est pris (ou attendu) tout de suite
  void valider();     // COMMIT
  // Lève ErreurIndex : « <cause française>: '<fichier>' » (`_cause_sqlite`).
  [[noreturn]] void echec(int code) const;
  sqlite3* brute() const { return _db; }

 private:
  sqlite3* _db = nullptr;
  fs::path _fichier;
  std::vector<std::pair<const char*, sqlite3_stmt*>> _preparees;
  bool _transaction = false;
};

// Fichier de l'index d'un espace : `workspace`/.velmora/index/fts.sqlite (sans résolution ni disque).
fs::path chemin_index(const fs::path& workspace);

// Noms des définitions d'un texte (correspondances de _SYMBOLE, groupe 1, de gauche à droite et sans
// chevauchement), les 80 premiers, joints par une espace.
std::string _symboles(std::string_view corps);

// Transforme une requête libre en MATCH FTS5 simple : les 12 premiers mots [A-Za-z0-9_./-]+, chacun
// entre guillemets, joints par « OR » ; sans mot, la requête elle-même, guillemets doublés.
std::string _fts_query(std::string_view q);

// L'index plein texte d'une racine. Ne garde ni connexion ni cache : chaque opération ouvre sa propre
// connexion et la ferme avant de rendre la main. Plusieurs fils (sous-agents) peuvent travailler sur le
// même fichier : SQLite sérialise les écritures, chacune attendant le verrou jusqu'à 30 s.
class IndexFTS {
 public:
  // Entrées : la racine (relative au dossier courant, « ~ » développé), résolue avec ses liens.
  // Effets de bord : crée `.velmora/index`, le fichier et son schéma (tables `docs` et `meta`) au besoin.
  // Exceptions : ErreurIndex (dossier impossible à créer, fichier qui n'est pas une base, verrou).
  explicit IndexFTS(const fs::path& workspace);

  const fs::path workspace;  // racine absolue, liens résolus
  const fs::path path;       // fichier de l'index

  // Réindexe tout le workspace.
  // Sortie : {"indexed": fichiers insérés, "path": ".velmora/index/fts.sqlite"}.
  // Effets de bord : vide puis remplit `docs` en une seule transaction ; en cas d'échec la table garde
  //   exactement ses lignes d'avant. Exceptions : ErreurIndex.
  Valeur rebuild() const;

  // Met à jour (ou retire) des chemins relatifs.
  // Entrées : chemins relatifs à la racine ou absolus ; ceux qui sortent de la racine sont ignorés.
  // Sortie : {"updated": fichiers insérés de nouveau}.
  // Effets de bord : une seule transaction ; un index jamais construit (table vide) est d'abord
  //   reconstruit en entier dans cette même transaction, pour ne jamais rester partiel.
  // Exceptions : ErreurIndex.
  Valeur update_paths(const std::vector<std::string>& paths) const;

  // Recherche FTS ; repli LIKE sur path/symbols si FTS échoue.
  // Entrées : `query` (blancs de bord retirés) ; `limit` (0 : 20 ; borné à 1..30).
  // Sortie : {"query", "matches": [{"path", "symbols", "snippet"}…], "count"} ; pour une requête vide
  //   {"error": "query vide", "matches": []}. Une table vide est d'abord reconstruite.
  // Exceptions : ErreurIndex (autre échec de la base que l'expression rejetée).
  Valeur search(std::string_view query, std::int64_t limit = 20) const;

  // --- Opérations internes ---
  Connexion _connect() const;
  void _init_db() const;
  // Fichiers candidats, dans l'ordre de la marche ; `visiteur` rend faux pour arrêter.
  void _iter_fichiers(const std::function<bool(const fs::path& fichier, bool lien)>& visiteur) const;
  // Insère la ligne d'un fichier ; rend faux (sans rien insérer) quand il est écarté.
  // `lien` : le chemin peut passer par un lien (il est alors résolu). Exceptions : ErreurIndex.
  bool _indexer_fichier(Connexion& conn, const fs::path& fichier, bool lien = true) const;
  // Chemin relatif à la racine (« . » pour elle), ou texte vide quand il en sort.
  std::string _relatif(std::string_view brut) const;

 private:
  // Remplit `docs` à neuf sur une connexion dont la transaction est ouverte ; rend le nombre inséré.
  std::int64_t _remplir(Connexion& conn) const;
};

}  // namespace velmora::fts
