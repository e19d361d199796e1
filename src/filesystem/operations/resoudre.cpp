/*
 * Expands a leading tilde, then resolves the path: an absolute one alone, a relative one joined to
 * the resolved base or current folder.
 */
#include "filesystem/operations/resoudre.hpp"

#include <string>

#include "socle/fichiers.hpp"

namespace velmora::resoudre {

fs::path expanser_maison(const fs::path& chemin) {
  const std::string& texte = chemin.native();
  if (texte.empty() || texte.front() != '~') return chemin;
  return fs::path(fichiers::expanser_tilde(texte));
}

fs::path resolve(const fs::path& path, const std::optional<fs::path>& base) {
  const fs::path developpe = expanser_maison(path);
  if (developpe.is_absolute()) return fichiers::resoudre(developpe);
  const fs::path ancre = base ? fichiers::resoudre(*base) : fichiers::resoudre(fs::current_path());
  // Joining an empty path would only add a trailing slash to the base.
  if (developpe.empty()) return ancre;
  return fichiers::resoudre(ancre / developpe);
}

}  // namespace velmora::resoudre
