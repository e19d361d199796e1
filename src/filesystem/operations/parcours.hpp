// Règles de parcours partagées par la liste, l'arbre, les deux recherches, la lecture et l'édition :
// noms ignorés, marche des fichiers, test de texte, lecture des lignes, extensions, entiers souples.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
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
using Valeur = nlohmann::ordered_json;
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
// Même lecture sur un fichier déjà ouvert (`path` ne sert qu'aux messages).
void lire_tout(int fd, const fs::path& path, std::string& sortie);

// Découpe d'un flux d'octets en lignes, morceau par morceau : les fins de ligne (LF, CR LF, CR, VT, FF,
// 0x1C–0x1E, U+0085, U+2028, U+2029) séparent ; une fin coupée entre deux morceaux est reconnue.
// `fragment` reçoit des octets de la ligne courante (jamais vides), `fin_ligne` est appelé à chaque fin.
class DecoupeurLignes {
 public:
  using Fragment = std::function<void(std::string_view)>;
  using FinLigne = std::function<void()>;
  void ajouter(std::string_view octets, const Fragment& fragment, const FinLigne& fin_ligne);
  // Nombre de LF d'un morceau dont les seules fins de ligne sont des LF, quand rien n'est retenu du
  // morceau précédent ; absent sinon. Un tel morceau peut être compté sans être découpé (`sauter`).
  std::optional<std::size_t> fins_simples(std::string_view octets) const;
  // Passe un morceau compté par `fins_simples` sans rien livrer.
  void sauter(std::string_view octets);
  // Fin du flux : livre les octets retenus. Rend vrai quand une dernière ligne sans fin reste ouverte.
  bool terminer(const Fragment& fragment, const FinLigne& fin_ligne);

 private:
  void _traiter(std::string_view octets, bool dernier, const Fragment& fragment, const FinLigne& fin_ligne);
  std::string _retenu;
  bool _ouverte = false;
};

// Longueur de la fin de ligne qui commence à `p` (0 quand il n'y en a pas), dans un texte complet.
std::size_t longueur_fin(const char* p, const char* fin);
// Premier octet de [p, fin) qui peut ouvrir une fin de ligne (fin quand il n'y en a pas).
const char* prochain_candidat(const char* p, const char* fin);

// Travail en parallèle sur les fichiers de `_iter_files` : `travail` s'exécute sur plusieurs fils, `fusion`
// reçoit les résultats sur le fil appelant dans l'ordre de la marche et rend faux pour tout arrêter.
// Tous les fils sont rejoints avant le retour. `fils` : nombre de fils de travail (0 : selon la machine ;
// 1 : tout sur le fil appelant).
void parcourir_ordonne_any(const fs::path& root, std::int64_t max_depth, const std::optional<Extensions>& extensions,
                           const std::function<std::any(const std::string& chemin)>& travail,
                           const std::function<bool(std::any&& resultat)>& fusion, unsigned fils = 0,
                           const confinement::Racine* racine = nullptr);

// Une marche : appelle son visiteur sur chaque chemin, dans l'ordre, et s'arrête quand il rend faux.
using Marche = std::function<void(const std::function<bool(const std::string& chemin)>& visiteur)>;
// Même travail en parallèle sur les chemins d'une marche quelconque (voir `parcourir_ordonne_any`) ;
// `marche` s'exécute sur un fil à elle quand `fils` en permet plusieurs.
void traiter_en_ordre(const Marche& marche, const std::function<std::any(const std::string& chemin)>& travail,
                      const std::function<bool(std::any&& resultat)>& fusion, unsigned fils = 0);

template <class R, class Travail, class Fusion>
void parcourir_ordonne(const fs::path& root, std::int64_t max_depth, const std::optional<Extensions>& extensions,
                       Travail&& travail, Fusion&& fusion, unsigned fils = 0,
                       const confinement::Racine* racine = nullptr) {
  parcourir_ordonne_any(
      root, max_depth, extensions, [&](const std::string& chemin) { return std::any(R(travail(chemin))); },
      [&](std::any&& r) { return static_cast<bool>(fusion(std::any_cast<R>(std::move(r)))); }, fils, racine);
}

// Nombre de fils de travail retenu pour `fils` (0 : selon la machine).
unsigned nombre_fils(unsigned fils);

}  // namespace velmora::parcours
