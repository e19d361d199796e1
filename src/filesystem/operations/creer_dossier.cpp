/*
 * Creates one directory and reports the outcome as a JSON value. The path is resolved, checked
 * against the root, then probed: an existing directory counts as success, and anything else in its
 * place gives an error. Otherwise the parent is opened or created, and the last component is made
 * relative to that descriptor.
 */
#include "filesystem/operations/creer_dossier.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <optional>

#include "filesystem/operations/confinement.hpp"
#include "filesystem/operations/resoudre.hpp"
#include "socle/erreurs_systeme.hpp"
#include "socle/fichiers.hpp"

namespace velmora::creer_dossier {

namespace fs = std::filesystem;

namespace {

// Texte d'une erreur du système, avec le chemin concerné.
std::string texte_erreur(int erreur, const fs::path& chemin) {
  return erreurs_systeme::avec_objet(erreur, chemin.native());
}

Valeur succes(const fs::path& cible, bool cree) {
  Valeur r = Valeur::object();
  r["path"] = cible.native();
  r["created"] = cree;
  r["existed"] = !cree;
  return r;
}

}  // namespace

Valeur mkdir(const ArgsDossier& args) {
  const fs::path cible = resoudre::resolve(args.path, args.base);
  const confinement::Racine racine(args.confine ? std::optional<fs::path>(fichiers::resoudre(
                                                      args.base ? *args.base : fs::current_path()))
                                                : std::nullopt);
  // Called only for its exceptions: it must run before the opens below, which do not ask for the
  // reserved part to be refused.
  racine.relatif(cible, true);
  // Tout se fait sous la racine tenue, sans suivre de lien (le chemin résolu n'en contient pas).
  {
    fichiers::Fd present(racine.ouvrir(cible, O_PATH));
    struct stat st {};
    if (present.fd >= 0 && ::fstat(present.fd, &st) == 0) {
      if (S_ISDIR(st.st_mode)) return succes(cible, false);
      return Valeur{{"error", "existe déjà (fichier): " + cible.native()}};
    }
  }
  const fs::path parent = cible.parent_path();
  fichiers::Fd dossier(args.parents ? fichiers::creer_dossiers_sous(racine.fd(), racine.relatif(parent))
                                    : racine.ouvrir(parent, O_PATH | O_DIRECTORY));
  if (dossier.fd < 0) {
    // Saved first, since building the text may overwrite errno.
    const int e = errno;
    return Valeur{{"error", texte_erreur(e, args.parents && e != ENOTDIR ? parent : cible)}};
  }
  // Going through the held descriptor keeps a parent swapped for a link meanwhile from redirecting
  // the creation. The umask still trims 0777.
  if (::mkdirat(dossier.fd, cible.filename().c_str(), 0777) != 0) return Valeur{{"error", texte_erreur(errno, cible)}};
  return succes(cible, true);
}

}  // namespace velmora::creer_dossier
