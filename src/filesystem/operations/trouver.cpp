/*
 * Walks a directory tree and returns the files whose name fits a pattern, with size and UTC
 * modification date. The root is resolved and checked against the confinement limit before the
 * walk starts. The walk then hands each path to a work function, which filters and examines it,
 * and each result to a merge function, which collects it and says when to stop. The same limit
 * object serves the root check, the walk and the opening of entries.
 */
#include "filesystem/operations/trouver.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <vector>

#include "filesystem/operations/confinement.hpp"
#include "filesystem/operations/parcours.hpp"
#include "filesystem/operations/parallele.hpp"
#include "filesystem/operations/resoudre.hpp"
#include "socle/fichiers.hpp"
#include "socle/motif.hpp"
#include "socle/texte.hpp"

namespace velmora::trouver {

namespace fs = std::filesystem;

std::string date_iso(std::int64_t secondes, std::int64_t nanosecondes) {
  // Comme un horodatage décimal : secondes + fraction en double, fraction arrondie au plus proche pair.
  const double t = static_cast<double>(secondes) + static_cast<double>(nanosecondes) * 1e-9;
  double entiere = 0.0;
  double fraction = std::modf(t, &entiere);
  fraction = std::nearbyint(fraction * 1e6);
  // Rounding can fill a whole second: a fraction of 0.9999997 becomes 1000000, carried over as one
  // second and 0 microseconds.
  if (fraction >= 1e6) {
    fraction -= 1e6;
    entiere += 1.0;
  } else if (fraction < 0) {
    // Before 1970 the fraction is negative: -0.25 s becomes second -1 plus 750000 microseconds,
    // that is 23:59:59.750000 the day before.
    fraction += 1e6;
    entiere -= 1.0;
  }
  const auto s = static_cast<std::time_t>(entiere);
  const auto micro = static_cast<long>(fraction);
  std::tm tm{};
  ::gmtime_r(&s, &tm);
  char tampon[64];
  if (micro != 0)
    std::snprintf(tampon, sizeof tampon, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micro);
  else
    std::snprintf(tampon, sizeof tampon, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return tampon;
}

Valeur find_paths(const ArgsTrouver& args) {
  const fs::path racine = resoudre::resolve(args.root.empty() ? "." : args.root, args.base);
  const confinement::Racine limite(args.confine ? std::optional<fs::path>(fichiers::resoudre(
                                                      args.base ? *args.base : fs::current_path()))
                                                : std::nullopt);
  limite.relatif(racine);
  if (!parcours::existe(racine)) return Valeur{{"error", "racine introuvable: " + racine.native()}};
  const auto extensions = parcours::_parse_extensions(args.extensions);
  // The pattern is lowered once here and each name in the work function; both must be folded the
  // same way to match.
  const std::string motif_nom = args.casse_ignoree ? texte::minuscules(args.name_pattern) : args.name_pattern;

  // Un fichier retenu : son entrée, ou rien quand son nom ne correspond pas.
  using Resultat = std::optional<Valeur>;
  const auto travail = [&](const std::string& chemin) -> Resultat {
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole text is taken as
    // the name.
    const std::string_view nom = std::string_view(chemin).substr(chemin.rfind('/') + 1);
    const bool ok =
        args.casse_ignoree ? motif::correspond(texte::minuscules(nom), motif_nom) : motif::correspond(nom, motif_nom);
    if (!ok) return std::nullopt;
    // Examiné par la racine : un lien glissé depuis la marche n'est suivi que vers l'espace.
    fichiers::Fd fd(limite.ouvrir_entree(chemin, O_PATH));
    struct stat st {};
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) {
      // errno is saved before another call can change it. A file that vanished or became an
      // unfollowable link since the walk is skipped like a name that does not match; other
      // failures end the search.
      const int e = errno;
      if (e == EXDEV || e == ELOOP || e == ENOENT) return std::nullopt;
      throw fs::filesystem_error(std::generic_category().message(e), fs::path(chemin),
                                 std::error_code(e, std::generic_category()));
    }
    Valeur entree = Valeur::object();
    entree["path"] = chemin;
    entree["size_bytes"] = static_cast<std::int64_t>(st.st_size);
    entree["modified"] = date_iso(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return entree;
  };

  Valeur trouves = Valeur::array();
  const auto max_results = args.max_results;
  // Appends without a lock, so calls must not overlap. Returning false asks the walk to stop;
  // rejected files do not count towards the limit.
  const auto fusion = [&](Resultat&& r) {
    if (!r) return true;
    trouves.push_back(std::move(*r));
    return static_cast<std::int64_t>(trouves.size()) < max_results;
  };
  parallele::parcourir_ordonne<Resultat>(racine, args.max_depth, extensions, travail, fusion, args.fils, &limite);

  const auto compte = static_cast<std::int64_t>(trouves.size());
  Valeur r = Valeur::object();
  r["root"] = racine.native();
  r["query"] = Valeur::object();
  r["query"]["name_pattern"] = args.name_pattern;
  r["query"]["extensions"] = args.extensions;
  r["count"] = compte;
  // Reaching the limit counts as truncated, since the walk stops there without looking for more:
  // 100 matches for a limit of 100 give true.
  r["truncated"] = compte >= max_results;
  r["matches"] = std::move(trouves);
  return r;
}

}  // namespace velmora::trouver
