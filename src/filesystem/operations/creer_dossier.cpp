#include "filesystem/operations/creer_dossier.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "filesystem/operations/resoudre.hpp"

namespace velmora::creer_dossier {

namespace fs = std::filesystem;

namespace {

// Texte d'une erreur du système, avec le chemin concerné.
std::string texte_erreur(int erreur, const fs::path& chemin) {
  return "[Errno " + std::to_string(erreur) + "] " + std::generic_category().message(erreur) + ": '" + chemin.native() +
         "'";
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
  struct stat st {};
  if (::stat(cible.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return succes(cible, false);
    return Valeur{{"error", "existe déjà (fichier): " + cible.native()}};
  }
  if (args.parents) {
    std::vector<fs::path> manquants;
    for (fs::path p = cible.parent_path(); !p.empty(); p = p.parent_path()) {
      if (::stat(p.c_str(), &st) == 0) break;
      manquants.push_back(p);
      if (p == p.parent_path()) break;
    }
    for (auto it = manquants.rbegin(); it != manquants.rend(); ++it) {
      if (::mkdir(it->c_str(), 0777) != 0) {
        const int e = errno;
        if (e == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return Valeur{{"error", texte_erreur(e, *it)}};
      }
    }
  }
  if (::mkdir(cible.c_str(), 0777) != 0) return Valeur{{"error", texte_erreur(errno, cible)}};
  return succes(cible, true);
}

}  // namespace velmora::creer_dossier
