// Règles de parcours partagées par la liste, l'arbre, les deux recherches, la lecture et l'édition :
// noms ignorés, marche des fichiers, test de texte, lecture des lignes, extensions, entiers souples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include "socle/json.hpp"
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::confinement {
class Racine;
}

namespace velmora::parcours {

namespace fs = std::filesystem;
using Valeur = json::Valeur;
using Extensions = std::set<std::string, std::less<>>;

// Dossiers d'outils et de construction jamais parcourus (comparaison exacte, sensible à la casse).
extern const std::set<std::string, std::less<>> IGNORE_DIRS;
// Suffixes (minuscules, point compris) qui font d'un fichier un texte sans l'ouvrir.
extern const std::set<std::string, std::less<>> TEXT_EXTENSIONS;

// Suffixe d'un nom : les points de tête mis à part, du dernier point à la fin (vide sans point).
std::string_view suffixe(std::string_view nom);
// Suffixe en minuscules.
std::string suffixe_minuscule(std::string_view nom);

// Extensions d'un texte « py, md », d'une liste de textes, ou de toute valeur par sa forme texte.
// Absent : pas de filtre.
std::optional<Extensions> _parse_extensions(const Valeur& raw);

// Vrai quand un segment du chemin commence par un point (sauf « . » et « .. »).
bool _is_hidden(const fs::path& path);
// Vrai quand le chemin (relatif à la racine de la marche) est caché ou passe par un nom de IGNORE_DIRS.
bool _skip_dir(const fs::path& path);
// Le même test pour un seul nom.
bool nom_ignore(std::string_view nom);

// Conversion d'une valeur en entier : entier tel quel, booléen 0/1, décimal tronqué vers zéro, texte
// décimal entier (blancs autour, signe, « _ » isolés entre chiffres). Absent quand c'est impossible.
// Exceptions : std::overflow_error pour un décimal infini.
std::optional<std::int64_t> convertir_entier(const Valeur& value);
// `value` converti puis borné à [lo, hi] ; `defaut` tel quel quand la conversion est impossible.
std::int64_t _clamp_int(const Valeur& value, std::int64_t defaut, std::int64_t lo, std::int64_t hi);

// Vrai seulement pour un dossier existant (un lien vers un dossier compte) ; ne lève jamais.
bool _safe_is_dir(const fs::path& path);
// Vrai pour un fichier ordinaire (liens suivis) ; ne lève jamais.
bool est_fichier(const fs::path& path);
// Vrai quand quelque chose existe au chemin (liens suivis) ; ne lève jamais.
bool existe(const fs::path& path);

// Fichiers ordinaires sous `root` (racine jointe au chemin relatif), dans l'ordre de la marche : les
// fichiers d'un dossier dans l'ordre où le système les liste, puis chacun de ses sous-dossiers. Les noms
// cachés et ignorés sont écartés, la profondeur bornée (un fichier de la racine est à la profondeur 1), les
// liens vers des dossiers jamais suivis, les dossiers illisibles passés. `visiteur` rend faux pour arrêter.
// `racine` (absente : libre) : chaque dossier est ouvert sous elle sans suivre de lien, et un lien vers un
// fichier n'est produit que quand elle permet de le suivre.
void _iter_files(const fs::path& root, std::int64_t max_depth, const std::optional<Extensions>& extensions,
                 const std::function<bool(const std::string& chemin)>& visiteur,
                 const confinement::Racine* racine = nullptr);

// Une entrée rencontrée par la marche complète (dossiers et fichiers).
struct Entree {
  std::string rel;                      // chemin relatif, « / » entre les segments
  bool dossier = false;                 // dossier, ou lien vers un dossier
  std::optional<std::uint64_t> taille;  // fichier ordinaire (liens suivis) : sa taille
};
// Toutes les entrées sous `root` dont le chemin relatif passe la règle des noms et dont la profondeur ne
// dépasse pas `max_depth`, dans l'ordre de la marche ; les liens vers des dossiers ne sont pas suivis.
// Un lien que `racine` ne permet pas de suivre compte comme un lien pendant (ni dossier, ni taille).
void iter_entrees(const fs::path& root, std::int64_t max_depth, const std::function<void(Entree&&)>& visiteur,
                  const confinement::Racine& racine);

// Vrai quand le fichier passe pour du texte : suffixe connu (sans l'ouvrir), sinon pas d'octet nul dans
// ses 4096 premiers octets ; faux quand il ne peut être lu. Ne lève jamais.
bool _looks_text(const fs::path& path);

// Lignes d'un fichier : UTF-8 (séquences invalides → U+FFFD), découpé aux fins de ligne, fins retirées.
// Exceptions : std::filesystem::filesystem_error quand le fichier ne peut être lu.
std::vector<std::string> _read_lines(const fs::path& path);

// Lit tout un fichier dans `sortie`. Exceptions : std::filesystem::filesystem_error.
void lire_tout(const fs::path& path, std::string& sortie);
// Même lecture sur un fichier déjà ouvert (`chemin` ne sert qu'aux messages).
void lire_tout(int fd, const std::string& chemin, std::string& sortie);

}  // namespace velmora::parcours
