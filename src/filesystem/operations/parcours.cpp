/*
 * Walks directory trees under the naming and depth rules, and holds the small tests, conversions
 * and file reads that go with them. Both walks keep an explicit stack of folders: a turn pops one,
 * lists it through lister, sorts its entries with nature, and pushes the subfolders back. lister
 * opens each folder through the Racine it is given, and nature asks that same Racine before
 * looking behind a link. Line reading goes through lire_tout by path, then lire_tout on the
 * descriptor, which holds the read loop.
 */
#include "socle/reglages.hpp"
#include "socle/fichiers.hpp"
#include "filesystem/operations/parcours.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filesystem/operations/confinement.hpp"
#include "filesystem/operations/lecture_morceaux.hpp"
#include "socle/texte.hpp"

namespace velmora::parcours {

// nom_ignore already rejects names with a leading dot, other than . and .., so there only the
// undotted names of this set add anything.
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
  // Some file systems leave d_type unset; the type then comes from fstatat, which does not follow
  // links, so that a link still reaches the permission check below.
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
  // Permission comes before stat, and stat looks at the target path filled in here, not at the
  // link's own name. A refused, dangling or special target ends as autre.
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

}  // namespace

// The result is a view into nom, which must outlive it. In .a.py the leading dots end at 1 and the
// last dot is at 2, giving .py; in .bashrc the last dot is at 0, before 1, giving nothing.
std::string_view suffixe(std::string_view nom) {
  std::size_t debut = 0;
  while (debut < nom.size() && nom[debut] == '.') ++debut;
  const std::size_t point = nom.rfind('.');
  if (point == std::string_view::npos || point < debut) return {};
  return nom.substr(point);
}

std::string suffixe_minuscule(std::string_view nom) {
  const std::string_view s = suffixe(nom);
  // One byte at 0x80 or above sends the whole suffix to the text helper, since multibyte
  // characters can't be lowered byte by byte.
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
    // List items are joined, then split again below, so one item may itself hold several
    // extensions: PY and .md,txt give .md, .py and .txt.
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
  // Input such as a lone comma yields no extension and counts as no filter, so callers never get
  // an empty set.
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
    // The bound is 2^63 as a double, since the int64 maximum has no exact double. Casting a value
    // at or beyond it would be undefined behaviour, so large values saturate; in range, -2.9 has
    // already become -2.
    if (t >= 9.2233720368547758e18) return max;
    if (t <= -9.2233720368547758e18) return min;
    return static_cast<std::int64_t>(t);
  }
  if (!value.is_string()) return std::nullopt;
  return reglages::entier_decimal(value.get_ref<const std::string&>());
}

// An infinite decimal is not covered by defaut: its overflow_error passes through. With bounds 1
// and 100, 500 gives 100; if lo exceeds hi, lo wins.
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
        // The entries listed here are at profondeur, so a subfolder's would be one deeper: with
        // max_depth 1 only the root's own files are visited.
        if (profondeur < max_depth) dossiers.emplace_back(nom);
      } else if (n == Nature::fichier || n == Nature::lien_fichier) {
        if (filtre && extensions->count(suffixe_minuscule(nom)) == 0) return;
        fichiers.emplace_back(nom);
      }
    });
    // Files are visited once the listing is over, so a false from the visitor can end the whole
    // walk at once, which the listing callback can't do.
    for (const auto& f : fichiers)
      if (!visiteur(joindre(courant.chemin, f))) return;
    // Pushed in reverse because the stack pops the last one first: for a then b, b goes in before
    // a, and all of a's subtree is walked before b.
    for (auto it = dossiers.rbegin(); it != dossiers.rend(); ++it)
      pile.push_back({joindre(courant.chemin, *it), profondeur + 1});
  }
}

// Unlike in _iter_files, the visitor runs during the listing, can't stop the walk, and also
// receives dangling links and special files.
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
        // Flag 0 follows links, so a link to a file reports its target's size. On failure taille
        // stays absent and the entry is still passed on.
        if (::fstatat(fd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
          entree.taille = static_cast<std::uint64_t>(st.st_size);
      }
      // rel is copied here before the visitor receives the entry by rvalue and may empty it. Links
      // to folders are reported as folders but never pushed, which also keeps link cycles out of
      // the walk.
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
  // Only the lu bytes read are searched, as the rest of tampon is uninitialised. An empty file has
  // no null byte and counts as text.
  return std::find(tampon, tampon + lu, '\0') == tampon + lu;
}

void lire_tout(const fs::path& path, std::string& sortie) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) lever(errno, path);
  lire_tout(fd.fd, path.native(), sortie);
}

void lire_tout(int fd_lu, const std::string& path, std::string& sortie) {
  sortie.clear();
  const lecture::TailleVue vue(fd_lu);
  std::size_t lu = 0;
  // La taille vue et un octet : une seule lecture suffit, et dit si le fichier a grandi.
  sortie.resize(std::max<std::size_t>(vue.taille() + 1, 1 << 12));
  for (;;) {
    // A full buffer is doubled, 4096 to 8192 for example: asking read for zero bytes would return
    // 0 and could pass for the end of the file.
    if (lu == sortie.size()) sortie.resize(sortie.size() * 2);
    const std::size_t demande = sortie.size() - lu;
    const ssize_t n = ::read(fd_lu, sortie.data() + lu, demande);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before anything else can change it, and sortie is emptied so that a failed
      // read leaves no partial content.
      const int e = errno;
      sortie.clear();
      lever(e, path);
    }
    lu += static_cast<std::size_t>(n);
    if (vue.fin_apres(lu, static_cast<std::size_t>(n), demande)) break;
  }
  sortie.resize(lu);
}

std::vector<std::string> _read_lines(const fs::path& path) {
  std::string contenu;
  lire_tout(path, contenu);
  // The repaired copy is made only when the content is not valid UTF-8.
  if (texte::utf8_valide(contenu)) return texte::lignes(contenu);
  return texte::lignes(texte::reparer(contenu));
}

}  // namespace velmora::parcours
