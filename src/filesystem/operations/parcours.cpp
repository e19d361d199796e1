#include "socle/reglages.hpp"
#include "socle/fichiers.hpp"
#include "filesystem/operations/parcours.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filesystem/operations/confinement.hpp"
#include "socle/texte.hpp"

namespace velmora::parcours {

const std::set<std::string, std::less<>> IGNORE_DIRS = {
    ".eggs",       ".git",  ".mypy_cache", ".next",        ".pytest_cache", ".tox", ".velmora",
    "__pycache__", "build", "dist",        "node_modules", "target",        "venv", ".venv",
};

const std::set<std::string, std::less<>> TEXT_EXTENSIONS = {
    ".c",      ".cfg",   ".cpp",  ".css", ".csv", ".env", ".go",  ".h",   ".hpp",  ".html", ".ini", ".java",
    ".js",     ".json",  ".jsx",  ".kt",  ".md",  ".php", ".py",  ".rb",  ".rs",   ".scss", ".sh",  ".sql",
    ".svelte", ".swift", ".toml", ".ts",  ".tsx", ".txt", ".vue", ".xml", ".yaml", ".yml",
};

namespace {

using fichiers::Fd;

[[noreturn]] void lever(int erreur, const fs::path& chemin) {
  throw fs::filesystem_error(std::generic_category().message(erreur), chemin,
                             std::error_code(erreur, std::generic_category()));
}

// Premier segment (séparé par « / ») ou tous : appelle `f` sur chaque segment non vide.
template <class F>
bool un_segment(std::string_view chemin, F&& f) {
  std::size_t debut = 0;
  while (debut <= chemin.size()) {
    std::size_t fin = chemin.find('/', debut);
    if (fin == std::string_view::npos) fin = chemin.size();
    const std::string_view seg = chemin.substr(debut, fin - debut);
    if (!seg.empty() && f(seg)) return true;
    debut = fin + 1;
  }
  return false;
}

bool segment_cache(std::string_view seg) { return seg.size() > 0 && seg[0] == '.' && seg != "." && seg != ".."; }

std::string joindre(const std::string& racine, std::string_view nom) {
  std::string r;
  r.reserve(racine.size() + 1 + nom.size());
  r = racine;
  if (r.empty() || r.back() != '/') r += '/';
  r += nom;
  return r;
}

// Nature d'une entrée de dossier, liens suivis pour savoir ce qu'ils désignent. Un lien que la racine
// ne permet pas de suivre (sa cible sort de l'espace, ou mène dans la partie réservée de `.velmora`)
// compte comme un lien pendant : ni lu, ni listé au travers.
enum class Nature { fichier, dossier, lien_fichier, lien_dossier, autre };

Nature nature(int dossier, const dirent* e, const confinement::Racine& racine, const std::string& parent) {
  unsigned char type = e->d_type;
  struct stat st {};
  if (type == DT_UNKNOWN) {
    if (::fstatat(dossier, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Nature::autre;
    if (S_ISDIR(st.st_mode)) return Nature::dossier;
    if (S_ISREG(st.st_mode)) return Nature::fichier;
    if (!S_ISLNK(st.st_mode)) return Nature::autre;
    type = DT_LNK;
  }
  if (type == DT_DIR) return Nature::dossier;
  if (type == DT_REG) return Nature::fichier;
  if (type != DT_LNK) return Nature::autre;
  fs::path cible;
  if (!racine.lien_permis(joindre(parent, e->d_name), cible)) return Nature::autre;
  if (::stat(cible.c_str(), &st) != 0) return Nature::autre;
  if (S_ISDIR(st.st_mode)) return Nature::lien_dossier;
  if (S_ISREG(st.st_mode)) return Nature::lien_fichier;
  return Nature::autre;
}

// Liste le dossier `chemin`, ouvert sous la racine sans suivre de lien ; faux quand il ne peut être lu.
template <class F>
bool lister(const confinement::Racine& racine, const std::string& chemin, F&& f) {
  int fd = -1;
  try {
    fd = racine.ouvrir(chemin, O_RDONLY | O_DIRECTORY);
  } catch (const std::exception&) {
    return false;
  }
  if (fd < 0) return false;
  fichiers::Fd garde(fd);
  return fichiers::parcourir_liste(fichiers::liste_de(fd), [&](int d, const dirent& e) {
    f(d, &e);
    return true;
  });
}


// Octets qui peuvent ouvrir une fin de ligne.
struct TableFins {
  bool candidat[256] = {};
  TableFins() {
    for (unsigned c : {0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x1Cu, 0x1Du, 0x1Eu, 0xC2u, 0xE2u}) candidat[c] = true;
  }
};
const TableFins table_fins;

#ifdef __SSE2__
// Les octets de `v` que marque `table_fins` : 0x0A–0x0D, 0x1C–0x1E, 0xC2 et 0xE2 (0xFF par octet marqué).
inline __m128i candidats_fin(__m128i v) {
  const __m128i t1 = _mm_sub_epi8(v, _mm_set1_epi8(0x0A));
  const __m128i t2 = _mm_sub_epi8(v, _mm_set1_epi8(0x1C));
  return _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(t1, _mm_set1_epi8(3)), t1),
                   _mm_cmpeq_epi8(_mm_min_epu8(t2, _mm_set1_epi8(2)), t2)),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2))),
                   _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE2)))));
}
#endif

}  // namespace

std::string_view suffixe(std::string_view nom) {
  std::size_t debut = 0;
  while (debut < nom.size() && nom[debut] == '.') ++debut;
  const std::size_t point = nom.rfind('.');
  if (point == std::string_view::npos || point < debut) return {};
  return nom.substr(point);
}

std::string suffixe_minuscule(std::string_view nom) {
  const std::string_view s = suffixe(nom);
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c < 0x80;
  if (!ascii) return texte::minuscules(s);
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::optional<Extensions> _parse_extensions(const Valeur& raw) {
  if (raw.is_null()) return std::nullopt;
  std::string texte_brut;
  if (raw.is_array()) {
    std::vector<std::string> morceaux;
    for (const auto& e : raw) morceaux.push_back(texte::texte_de(e));
    texte_brut = texte::joindre(morceaux, ",");
  } else {
    texte_brut = texte::texte_de(raw);
  }
  if (texte::est_blanc_seul(texte_brut)) return std::nullopt;
  Extensions r;
  for (const auto& morceau : texte::decouper(texte_brut, ",")) {
    std::string e = texte::minuscules(texte::trim(morceau));
    if (e.empty()) continue;
    if (e[0] != '.') e.insert(e.begin(), '.');
    r.insert(std::move(e));
  }
  if (r.empty()) return std::nullopt;
  return r;
}

bool _is_hidden(const fs::path& path) { return un_segment(path.native(), segment_cache); }

bool nom_ignore(std::string_view nom) { return segment_cache(nom) || IGNORE_DIRS.count(nom) > 0; }

bool _skip_dir(const fs::path& path) { return un_segment(path.native(), nom_ignore); }

std::optional<std::int64_t> convertir_entier(const Valeur& value) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isnan(d)) return std::nullopt;
    if (std::isinf(d)) throw std::overflow_error("cannot convert float infinity to integer");
    const double t = std::trunc(d);
    if (t >= 9.2233720368547758e18) return max;
    if (t <= -9.2233720368547758e18) return min;
    return static_cast<std::int64_t>(t);
  }
  if (!value.is_string()) return std::nullopt;
  return reglages::entier_decimal(value.get_ref<const std::string&>());
}

std::int64_t _clamp_int(const Valeur& value, std::int64_t defaut, std::int64_t lo, std::int64_t hi) {
  const auto v = convertir_entier(value);
  if (!v) return defaut;
  return std::max(lo, std::min(hi, *v));
}

bool _safe_is_dir(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool est_fichier(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool existe(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void _iter_files(const fs::path& root, std::int64_t max_depth, const std::optional<Extensions>& extensions,
                 const std::function<bool(const std::string& chemin)>& visiteur, const confinement::Racine* racine) {
  const confinement::Racine libre(std::nullopt);
  const confinement::Racine& r = racine ? *racine : libre;
  if (max_depth <= 0 || !_safe_is_dir(root)) return;
  const bool filtre = extensions && !extensions->empty();
  struct Attente {
    std::string chemin;
    std::int64_t profondeur;  // profondeur des entrées de ce dossier
  };
  std::vector<Attente> pile{{root.native(), 1}};
  std::vector<std::string> fichiers;
  std::vector<std::string> dossiers;
  while (!pile.empty()) {
    Attente courant = std::move(pile.back());
    pile.pop_back();
    fichiers.clear();
    dossiers.clear();
    const std::int64_t profondeur = courant.profondeur;
    lister(r, courant.chemin, [&](int fd, const dirent* e) {
      const std::string_view nom = e->d_name;
      if (nom_ignore(nom)) return;
      const Nature n = nature(fd, e, r, courant.chemin);
      if (n == Nature::dossier) {
        if (profondeur < max_depth) dossiers.emplace_back(nom);
      } else if (n == Nature::fichier || n == Nature::lien_fichier) {
        if (filtre && extensions->count(suffixe_minuscule(nom)) == 0) return;
        fichiers.emplace_back(nom);
      }
    });
    for (const auto& f : fichiers)
      if (!visiteur(joindre(courant.chemin, f))) return;
    for (auto it = dossiers.rbegin(); it != dossiers.rend(); ++it)
      pile.push_back({joindre(courant.chemin, *it), profondeur + 1});
  }
}

void iter_entrees(const fs::path& root, std::int64_t max_depth, const std::function<void(Entree&&)>& visiteur,
                  const confinement::Racine& racine) {
  if (max_depth <= 0 || !_safe_is_dir(root)) return;
  struct Attente {
    std::string chemin;
    std::string rel;
    std::int64_t profondeur;
  };
  std::vector<Attente> pile{{root.native(), "", 1}};
  std::vector<Attente> dossiers;
  while (!pile.empty()) {
    Attente courant = std::move(pile.back());
    pile.pop_back();
    dossiers.clear();
    lister(racine, courant.chemin, [&](int fd, const dirent* e) {
      const std::string_view nom = e->d_name;
      if (nom_ignore(nom)) return;
      Entree entree;
      entree.rel = courant.rel.empty() ? std::string(nom) : courant.rel + "/" + std::string(nom);
      const Nature n = nature(fd, e, racine, courant.chemin);
      entree.dossier = n == Nature::dossier || n == Nature::lien_dossier;
      if (n == Nature::fichier || n == Nature::lien_fichier) {
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
          entree.taille = static_cast<std::uint64_t>(st.st_size);
      }
      if (n == Nature::dossier && courant.profondeur < max_depth)
        dossiers.push_back({joindre(courant.chemin, nom), entree.rel, courant.profondeur + 1});
      visiteur(std::move(entree));
    });
    for (auto it = dossiers.rbegin(); it != dossiers.rend(); ++it) pile.push_back(std::move(*it));
  }
}

bool _looks_text(const fs::path& path) {
  if (TEXT_EXTENSIONS.count(suffixe_minuscule(path.filename().native())) > 0) return true;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return false;
  char tampon[4096];
  std::size_t lu = 0;
  while (lu < sizeof tampon) {
    const ssize_t n = ::read(fd.fd, tampon + lu, sizeof tampon - lu);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    lu += static_cast<std::size_t>(n);
  }
  return std::find(tampon, tampon + lu, '\0') == tampon + lu;
}

void lire_tout(const fs::path& path, std::string& sortie) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) lever(errno, path);
  lire_tout(fd.fd, path, sortie);
}

void lire_tout(int fd_lu, const fs::path& path, std::string& sortie) {
  sortie.clear();
  struct Vue {
    int fd;
  } fd{fd_lu};
  struct stat st {};
  const bool ordinaire = ::fstat(fd.fd, &st) == 0 && S_ISREG(st.st_mode);
  const std::size_t attendu = ordinaire ? static_cast<std::size_t>(st.st_size) : 0;
  std::size_t lu = 0;
  sortie.resize(std::max<std::size_t>(attendu + 1, 1 << 12));
  for (;;) {
    if (lu == sortie.size()) sortie.resize(sortie.size() * 2);
    const ssize_t n = ::read(fd.fd, sortie.data() + lu, sortie.size() - lu);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      sortie.clear();
      lever(e, path);
    }
    if (n == 0) break;
    lu += static_cast<std::size_t>(n);
    // Fichier ordinaire lu jusqu'à la taille vue à l'ouverture par une lecture courte : c'est la fin.
    if (ordinaire && lu == attendu && lu < sortie.size()) break;
  }
  sortie.resize(lu);
}

std::vector<std::string> _read_lines(const fs::path& path) {
  std::string contenu;
  lire_tout(path, contenu);
  if (texte::utf8_valide(contenu)) return texte::lignes(contenu);
  return texte::lignes(texte::reparer(contenu));
}

const char* prochain_candidat(const char* p, const char* fin) {
#ifdef __SSE2__
  while (p + 16 <= fin) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned masque = static_cast<unsigned>(_mm_movemask_epi8(candidats_fin(v)));
    if (masque != 0) return p + __builtin_ctz(masque);
    p += 16;
  }
#endif
  while (p < fin && !table_fins.candidat[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

std::size_t longueur_fin(const char* p, const char* fin) {
  return texte::fin_de_ligne_en(std::string_view(p, static_cast<std::size_t>(fin - p)), 0);
}

std::optional<std::size_t> DecoupeurLignes::fins_simples(std::string_view octets) const {
  if (!_retenu.empty()) return std::nullopt;
  const char* p = octets.data();
  const char* fin = p + octets.size();
  std::size_t n = 0;
#ifdef __SSE2__
  const __m128i c0a = _mm_set1_epi8(0x0A);
  const __m128i zero = _mm_setzero_si128();
  __m128i autres = zero;  // fins de ligne autres que LF rencontrées
  __m128i somme = zero;   // nombre de LF, par moitié de registre
  while (p + 16 <= fin) {
    __m128i compte = zero;  // compteurs d'octets, vidés avant de déborder
    for (int k = 0; k < 255 && p + 16 <= fin; ++k, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i tous = candidats_fin(v);
      const __m128i lf = _mm_cmpeq_epi8(v, c0a);
      autres = _mm_or_si128(autres, _mm_andnot_si128(lf, tous));
      compte = _mm_sub_epi8(compte, lf);
    }
    somme = _mm_add_epi64(somme, _mm_sad_epu8(compte, zero));
  }
  if (_mm_movemask_epi8(autres) != 0) return std::nullopt;
  n = static_cast<std::size_t>(_mm_cvtsi128_si64(somme)) +
      static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(somme, somme)));
#endif
  for (; p < fin; ++p) {
    if (*p == '\n')
      ++n;
    else if (table_fins.candidat[static_cast<unsigned char>(*p)])
      return std::nullopt;
  }
  return n;
}

void DecoupeurLignes::sauter(std::string_view octets) {
  if (!octets.empty()) _ouverte = octets.back() != '\n';
}

void DecoupeurLignes::ajouter(std::string_view octets, const Fragment& fragment, const FinLigne& fin_ligne) {
  if (_retenu.empty()) {
    _traiter(octets, false, fragment, fin_ligne);
  } else {
    std::string tout = std::move(_retenu);
    _retenu.clear();
    tout.append(octets);
    _traiter(tout, false, fragment, fin_ligne);
  }
}

bool DecoupeurLignes::terminer(const Fragment& fragment, const FinLigne& fin_ligne) {
  if (!_retenu.empty()) {
    std::string tout = std::move(_retenu);
    _retenu.clear();
    _traiter(tout, true, fragment, fin_ligne);
  }
  const bool ouverte = _ouverte;
  _ouverte = false;
  return ouverte;
}

void DecoupeurLignes::_traiter(std::string_view octets, bool dernier, const Fragment& fragment,
                              const FinLigne& fin_ligne) {
  const char* debut = octets.data();
  const char* fin = debut + octets.size();
  const char* ligne = debut;
  const char* p = debut;
  while (p < fin) {
    p = prochain_candidat(p, fin);
    if (p >= fin) break;
    const auto c = static_cast<unsigned char>(*p);
    const std::size_t reste = static_cast<std::size_t>(fin - p);
    // Une fin possible coupée par la limite du morceau : on la garde pour le morceau suivant.
    const bool coupee =
        !dernier && ((c == 0x0D && reste < 2) || (c == 0xC2 && reste < 2) ||
                     (c == 0xE2 && (reste == 1 || (reste == 2 && static_cast<unsigned char>(p[1]) == 0x80))));
    if (coupee) {
      if (p > ligne) {
        fragment(std::string_view(ligne, static_cast<std::size_t>(p - ligne)));
        _ouverte = true;
      }
      _retenu.assign(p, fin);
      return;
    }
    const std::size_t n = longueur_fin(p, fin);
    if (n == 0) {
      ++p;
      continue;
    }
    if (p > ligne) fragment(std::string_view(ligne, static_cast<std::size_t>(p - ligne)));
    fin_ligne();
    _ouverte = false;
    p += n;
    ligne = p;
  }
  if (p > ligne) {
    fragment(std::string_view(ligne, static_cast<std::size_t>(p - ligne)));
    _ouverte = true;
  }
}

unsigned nombre_fils(unsigned fils) {
  if (fils > 0) return fils;
  const unsigned materiel = std::thread::hardware_concurrency();
  return std::max(1u, std::min(materiel == 0 ? 1u : materiel, 16u));
}

namespace {

// Les chemins passent par lots : un verrou par lot, pas par chemin. Les travailleurs ne prennent pas
// plus de FENETRE lots d'avance sur la fusion, ce qui borne la mémoire des résultats en attente.
constexpr std::size_t TAILLE_LOT = 32;
constexpr std::size_t FENETRE = 256;

struct Lot {
  std::vector<std::string> chemins;
  std::vector<std::any> resultats;
  std::exception_ptr erreur;  // levée par le travail du chemin resultats.size()
  bool pret = false;
};

// État partagé par la marche, les travailleurs et la fusion, sous `m`.
struct Partage {
  std::mutex m;
  std::condition_variable cv_travail;
  std::condition_variable cv_fusion;
  std::deque<Lot> lots;      // lots[i - base]
  std::size_t base = 0;      // premier lot encore gardé
  std::size_t produits = 0;  // lots fermés par la marche
  std::size_t prochain = 0;  // prochain lot à donner à un travailleur
  bool marche_finie = false;
  bool arret = false;
  std::exception_ptr erreur_marche;  // échec de la marche elle-même, rapporté après ses lots
};

// Fil de marche : range les chemins de `marche` en lots pour les travailleurs, jusqu'à la fin de la
// marche ou l'arrêt demandé par la fusion. Un échec de la marche est gardé pour la fusion, après les
// chemins déjà donnés.
void marcher_par_lots(const Marche& marche, Partage& p) {
  std::vector<std::string> courant;
  const auto livrer = [&] {
    std::lock_guard<std::mutex> verrou(p.m);
    if (p.arret) return false;
    Lot lot;
    lot.chemins = std::move(courant);
    p.lots.push_back(std::move(lot));
    ++p.produits;
    p.cv_travail.notify_one();
    return true;
  };
  std::exception_ptr erreur;
  try {
    marche([&](const std::string& chemin) {
      courant.push_back(chemin);
      if (courant.size() < TAILLE_LOT) return true;
      const bool continuer = livrer();
      courant.clear();
      return continuer;
    });
  } catch (...) {
    erreur = std::current_exception();
  }
  try {
    if (!courant.empty()) livrer();
  } catch (...) {
    if (!erreur) erreur = std::current_exception();
  }
  std::lock_guard<std::mutex> verrou(p.m);
  p.erreur_marche = erreur;
  p.marche_finie = true;
  p.cv_travail.notify_all();
  p.cv_fusion.notify_all();
}

// Fil de travail : prend le prochain lot permis par la fenêtre et calcule ses résultats hors du verrou ;
// le premier échec d'un lot arrête ce lot et reste attaché à lui.
void travailler(const std::function<std::any(const std::string& chemin)>& travail, Partage& p) {
  std::unique_lock<std::mutex> verrou(p.m);
  for (;;) {
    p.cv_travail.wait(verrou, [&] {
      return p.arret || (p.prochain < p.produits && p.prochain < p.base + FENETRE) ||
             (p.marche_finie && p.prochain >= p.produits);
    });
    if (p.arret || p.prochain >= p.produits) return;
    const std::size_t i = p.prochain++;
    // Seul ce travailleur lit les chemins du lot : ils lui sont cédés.
    const std::vector<std::string> chemins = std::move(p.lots[i - p.base].chemins);
    verrou.unlock();
    std::vector<std::any> resultats;
    resultats.reserve(chemins.size());
    std::exception_ptr erreur;
    for (const auto& c : chemins) {
      if (erreur) break;
      try {
        resultats.push_back(travail(c));
      } catch (...) {
        erreur = std::current_exception();
      }
    }
    verrou.lock();
    Lot& lot = p.lots[i - p.base];
    lot.resultats = std::move(resultats);
    lot.erreur = erreur;
    lot.pret = true;
    if (i == p.base) p.cv_fusion.notify_one();
  }
}

// Sur le fil appelant : passe à `fusion` les résultats des lots dans l'ordre de la marche, jusqu'au
// dernier lot, à un refus de `fusion` ou à un échec ; puis arrête la marche et les travailleurs.
// Sortie : l'échec à relever (de `fusion`, du travail, ou de la marche quand tout ce qu'elle a donné a
// été fusionné, comme en séquentiel), nul sinon.
std::exception_ptr fusionner_dans_l_ordre(const std::function<bool(std::any&& resultat)>& fusion, Partage& p) {
  std::exception_ptr erreur;
  std::unique_lock<std::mutex> verrou(p.m);
  bool continuer = true;
  while (continuer) {
    p.cv_fusion.wait(verrou, [&] {
      return (p.base < p.produits && p.lots.front().pret) || (p.marche_finie && p.base >= p.produits);
    });
    if (p.base >= p.produits) break;
    Lot lot = std::move(p.lots.front());
    p.lots.pop_front();
    // Les travailleurs ne sont réveillés que si la fenêtre les retenait : un réveil de tous à chaque
    // lot les ferait se disputer le verrou avec la marche.
    const bool fenetre_pleine = p.prochain >= p.base + FENETRE;
    ++p.base;
    if (fenetre_pleine) p.cv_travail.notify_all();
    verrou.unlock();
    for (auto& r : lot.resultats) {
      try {
        continuer = fusion(std::move(r));
      } catch (...) {
        erreur = std::current_exception();
        continuer = false;
      }
      if (!continuer) break;
    }
    if (continuer && lot.erreur) {
      erreur = lot.erreur;
      continuer = false;
    }
    verrou.lock();
  }
  if (continuer) erreur = p.erreur_marche;
  p.arret = true;
  p.cv_travail.notify_all();
  return erreur;
}

}  // namespace

void traiter_en_ordre(const Marche& marche, const std::function<std::any(const std::string& chemin)>& travail,
                      const std::function<bool(std::any&& resultat)>& fusion, unsigned fils) {
  const unsigned n = nombre_fils(fils);
  const auto sequentiel = [&] { marche([&](const std::string& chemin) { return fusion(travail(chemin)); }); };
  if (n <= 1) {
    sequentiel();
    return;
  }
  Partage p;

  // Sans fil disponible (ressources épuisées), tout se fait sur le fil appelant.
  std::optional<std::thread> marcheur;
  try {
    marcheur.emplace([&] { marcher_par_lots(marche, p); });
  } catch (const std::system_error&) {
    sequentiel();
    return;
  }

  std::vector<std::thread> travailleurs;
  travailleurs.reserve(n);
  for (unsigned t = 0; t < n; ++t) {
    try {
      travailleurs.emplace_back([&] { travailler(travail, p); });
    } catch (const std::system_error&) {
      break;
    }
  }
  if (travailleurs.empty()) {
    {
      std::lock_guard<std::mutex> verrou(p.m);
      p.arret = true;
    }
    marcheur->join();
    sequentiel();
    return;
  }

  const std::exception_ptr erreur = fusionner_dans_l_ordre(fusion, p);
  marcheur->join();
  for (auto& t : travailleurs) t.join();
  if (erreur) std::rethrow_exception(erreur);
}

void parcourir_ordonne_any(const fs::path& root, std::int64_t max_depth, const std::optional<Extensions>& extensions,
                           const std::function<std::any(const std::string& chemin)>& travail,
                           const std::function<bool(std::any&& resultat)>& fusion, unsigned fils,
                           const confinement::Racine* racine) {
  if (max_depth <= 0 || !_safe_is_dir(root)) return;
  traiter_en_ordre(
      [&](const std::function<bool(const std::string& chemin)>& visiteur) {
        _iter_files(root, max_depth, extensions, visiteur, racine);
      },
      travail, fusion, fils);
}

}  // namespace velmora::parcours
