/*
 * Lists a directory as JSON, either its direct children or a depth-limited walk. The path is
 * resolved and checked against the root before a mode is chosen. Both modes collect their entries
 * in memory, sort them, then build the output through the same helper. A missing directory comes
 * back as an error value, while a flat listing that cannot be opened or read throws.
 */
#include "filesystem/operations/lister.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "filesystem/operations/confinement.hpp"
#include "filesystem/operations/parcours.hpp"
#include "filesystem/operations/resoudre.hpp"
#include "socle/fichiers.hpp"

namespace velmora::lister {

namespace fs = std::filesystem;

namespace {

// Comparaison de chemins relatifs segment par segment : « / » passe avant tout autre octet.
bool avant_par_segments(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // With "a/b" and "a-b", plain byte order would put "a-b" first, because '-' is below '/'.
    // Ranking '/' lowest keeps the contents of "a" right after "a" itself.
    if (x == '/') return true;
    if (y == '/') return false;
    return x < y;
  }
  return a.size() < b.size();
}

Valeur entree(const char* cle, const std::string& nom, bool dossier, const std::optional<std::uint64_t>& taille) {
  Valeur e = Valeur::object();
  e[cle] = nom;
  e["type"] = dossier ? "dir" : "file";
  // The size is null for whatever has none recorded, such as directories, so the key is present in
  // every entry.
  e["size_bytes"] = taille ? Valeur(*taille) : Valeur(nullptr);
  return e;
}

[[noreturn]] void lever(int e, const fs::path& cible) {
  throw fs::filesystem_error(std::generic_category().message(e), cible, std::error_code(e, std::generic_category()));
}

Valeur liste_a_plat(const fs::path& cible, const confinement::Racine& racine) {
  fichiers::Fd fd(racine.ouvrir(cible, O_RDONLY | O_DIRECTORY));
  if (fd.fd < 0) lever(errno, cible);
  struct Enfant {
    std::string nom;
    bool dossier = false;
    std::optional<std::uint64_t> taille;
  };
  std::vector<Enfant> enfants;
  const bool lu = fichiers::parcourir_liste(fichiers::liste_de(fd.fd), [&](int d, const dirent& e) {
    Enfant enfant{e.d_name, false, std::nullopt};
    struct stat st {};
    // Un lien n'est suivi que quand la racine le permet ; sinon il compte comme un lien pendant.
    bool lisible = ::fstatat(d, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (lisible && S_ISLNK(st.st_mode)) {
      fs::path lien;
      // The permission test comes first, so `stat` follows only an accepted link. On success `st`
      // describes the target, and the entry takes the target's type and size under the link's own
      // name. On failure the entry is still listed, as "file" with a null size.
      lisible = racine.lien_permis((cible / e.d_name).native(), lien) && ::stat(lien.c_str(), &st) == 0;
    }
    if (lisible) {
      enfant.dossier = S_ISDIR(st.st_mode);
      if (S_ISREG(st.st_mode)) enfant.taille = static_cast<std::uint64_t>(st.st_size);
    }
    enfants.push_back(std::move(enfant));
    return true;
  });
  if (!lu) lever(errno, cible);
  // std::string compares bytes as unsigned, so UTF-8 names come out in code point order.
  std::sort(enfants.begin(), enfants.end(), [](const Enfant& a, const Enfant& b) { return a.nom < b.nom; });
  Valeur entrees = Valeur::array();
  for (const auto& e : enfants) entrees.push_back(entree("name", e.nom, e.dossier, e.taille));
  Valeur r = Valeur::object();
  r["path"] = cible.native();
  r["entries"] = std::move(entrees);
  return r;
}

Valeur liste_recursive(const fs::path& cible, std::int64_t max_depth, const confinement::Racine& racine) {
  std::vector<parcours::Entree> toutes;
  parcours::iter_entrees(
      cible, max_depth, [&](parcours::Entree&& e) { toutes.push_back(std::move(e)); }, racine);
  // Sorting precedes the cap, so the entries kept are the first ones in path order, whatever order
  // the walk met them in. The price is holding the whole walk in memory.
  std::sort(toutes.begin(), toutes.end(),
            [](const parcours::Entree& a, const parcours::Entree& b) { return avant_par_segments(a.rel, b.rel); });
  Valeur entrees = Valeur::array();
  for (const auto& e : toutes) {
    if (entrees.size() >= MAX_ENTREES_RECURSIVES) break;
    entrees.push_back(entree("path", e.rel, e.dossier, e.taille));
  }
  const bool tronque = entrees.size() >= MAX_ENTREES_RECURSIVES;
  Valeur r = Valeur::object();
  r["path"] = cible.native();
  r["recursive"] = true;
  r["entries"] = std::move(entrees);
  r["truncated"] = tronque;
  return r;
}

}  // namespace

Valeur list_entries(const ArgsListe& args) {
  const fs::path cible = resoudre::resolve(args.path, args.base);
  const confinement::Racine racine(args.confine ? std::optional<fs::path>(fichiers::resoudre(
                                                      args.base ? *args.base : fs::current_path()))
                                                : std::nullopt);
  // Only the exception matters here. It comes before the directory test, so a path outside a
  // confined root is refused rather than reported as missing. Unlike creation, listing does not
  // ask for the reserved part to be refused.
  racine.relatif(cible);
  if (!parcours::_safe_is_dir(cible)) return Valeur{{"error", "répertoire introuvable: " + cible.native()}};
  return args.recursive ? liste_recursive(cible, args.max_depth, racine) : liste_a_plat(cible, racine);
}

}  // namespace velmora::lister
