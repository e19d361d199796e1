/*
 * Puts a new executable in place from an archive held in memory: digest check, extraction, then
 * atomic write. It also tells whether a given executable is one the update may replace.
 */
#include "livraison/installation.hpp"

#include <system_error>

#include "livraison/archive.hpp"
#include "livraison/manifeste.hpp"
#include "socle/fichiers.hpp"

namespace velmora::livraison {

namespace fs = std::filesystem;

void appliquer(std::string_view archive, std::string_view empreinte, const fs::path& destination) {
  // The order matters: bytes that do not match the digest never reach the extractor, and the
  // destination is not touched until extraction has returned.
  if (!empreinte_ok(archive, empreinte)) throw LivraisonError(ERR_INTEGRITE);
  const std::string binaire = extraire_binaire(archive);
  installer_binaire(binaire, destination);
}

void installer_binaire(std::string_view contenu, const fs::path& destination) {
  std::error_code ec;
  // A bare name such as "velmora" has an empty parent path, which cannot be created as a
  // directory, so the current directory stands in.
  const fs::path dossier = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  fs::create_directories(dossier, ec);
  if (ec) throw LivraisonError(ERR_REMPLACEMENT);
  if (!fichiers::ecrire_atomique(destination, contenu, ec, {.mode = 0755, .suivre_lien = false}))
    throw LivraisonError(ERR_REMPLACEMENT);
}

bool est_autonome(const fs::path& executable) {
  if (executable.empty()) return false;
  const fs::path dossier = executable.parent_path();
  std::error_code ec;
  // With ec, exists returns false on an error instead of throwing, so a folder that cannot be
  // examined counts as having no CMakeCache.txt.
  if (fs::exists(dossier / "CMakeCache.txt", ec)) return false;
  if (dossier.filename() == "MacOS" && dossier.parent_path().filename() == "Contents" &&
      dossier.parent_path().parent_path().extension() == ".app")
    return false;
  return true;
}

}  // namespace velmora::livraison
