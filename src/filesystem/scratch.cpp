#include "filesystem/scratch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "socle/fichiers.hpp"

namespace velmora::scratch {

namespace {

using fichiers::Fd;

[[noreturn]] void lever(int erreur, const std::string& quoi, const fs::path& chemin) {
  throw fs::filesystem_error(quoi, chemin, std::error_code(erreur, std::generic_category()));
}

// Vrai quand `nom` sous `dossier` est un vrai dossier (pas un lien).
bool est_vrai_dossier(int dossier, const char* nom) {
  struct stat st {};
  return ::fstatat(dossier, nom, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Noms des entrées du dossier ouvert `d`, lus une fois avant toute suppression ; faux s'il ne se lit pas.
bool noms_de(int d, std::vector<std::string>& noms) {
  return fichiers::parcourir_liste(fichiers::liste_de(d), [&](int, const dirent& e) {
    noms.emplace_back(e.d_name);
    return true;
  });
}

// Supprime l'arbre `nom` sous `dossier` sans jamais suivre de lien. Ce qui a été supprimé le reste même
// quand une partie résiste. Sortie : vrai quand `nom` lui-même a disparu.
bool supprimer_arbre(int dossier, const char* nom) {
  const int fd = ::openat(dossier, nom, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR || errno == ELOOP) return ::unlinkat(dossier, nom, 0) == 0 || errno == ENOENT;
    return errno == ENOENT;
  }
  Fd d(fd);
  std::vector<std::string> noms;
  if (!noms_de(d.fd, noms)) return false;
  for (const auto& n : noms) {
    if (est_vrai_dossier(d.fd, n.c_str()))
      supprimer_arbre(d.fd, n.c_str());
    else
      ::unlinkat(d.fd, n.c_str(), 0);
  }
  return ::unlinkat(dossier, nom, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Crée `nom` sous `parent` s'il manque ; il doit être un vrai dossier, jamais un lien.
int ouvrir_ou_creer(int parent, const char* nom, const fs::path& chemin) {
  if (::mkdirat(parent, nom, 0777) != 0 && errno != EEXIST) lever(errno, "création impossible", chemin);
  const int fd = ::openat(parent, nom, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = (errno == ELOOP) ? ENOTDIR : errno;
    lever(e, "dossier jetable refusé (lien ou pas un dossier)", chemin);
  }
  return fd;
}

}  // namespace

fs::path chemin_scratch(const fs::path& workspace) { return fichiers::resoudre(workspace) / ".velmora" / "scratch"; }

bool est_chemin_scratch(std::string_view path, const std::optional<fs::path>& workspace) {
  std::string texte(path);
  for (char& c : texte)
    if (c == '\\') c = '/';
  if (texte.empty()) return false;
  if (texte.find(SCRATCH_RELATIF) != std::string::npos) return true;
  if (!workspace) {
    std::size_t debut = 0;
    while (debut <= texte.size()) {
      std::size_t fin = texte.find('/', debut);
      if (fin == std::string::npos) fin = texte.size();
      if (std::string_view(texte).substr(debut, fin - debut) == ".velmora") return true;
      debut = fin + 1;
    }
    return false;
  }
  try {
    if (texte.find('\0') != std::string::npos) return false;
    const fs::path p(texte);
    const fs::path resolu = fichiers::resoudre(p.is_absolute() ? p : *workspace / p);
    return fichiers::est_sous(resolu, chemin_scratch(*workspace));
  } catch (const std::exception&) {
    // « ~inconnu » (ErreurDossierPersonnel), dossier courant disparu (filesystem_error) ou mémoire : le
    // chemin ne peut être résolu, il n'est donc pas reconnu comme jetable (la fonction ne lève jamais).
    return false;
  }
}

fs::path preparer_scratch(const fs::path& workspace) {
  const fs::path dossier = chemin_scratch(workspace);
  const fs::path etat = dossier.parent_path();
  const fs::path racine = etat.parent_path();
  fs::create_directories(racine);
  Fd fd_racine(::open(racine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd_racine.fd < 0) lever(errno, "ouverture impossible", racine);
  Fd fd_etat(ouvrir_ou_creer(fd_racine.fd, ".velmora", etat));
  Fd fd_scratch(ouvrir_ou_creer(fd_etat.fd, "scratch", dossier));
  return dossier;
}

std::size_t nettoyer_scratch(const fs::path& workspace) {
  const fs::path dossier = chemin_scratch(workspace);
  const fs::path racine = dossier.parent_path().parent_path();
  Fd fd_racine(::open(racine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd_racine.fd < 0) return 0;
  if (!est_vrai_dossier(fd_racine.fd, ".velmora")) return 0;
  Fd fd_etat(::openat(fd_racine.fd, ".velmora", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd_etat.fd < 0) lever(errno, "lecture impossible", dossier.parent_path());
  if (!est_vrai_dossier(fd_etat.fd, "scratch")) return 0;
  Fd d(::openat(fd_etat.fd, "scratch", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (d.fd < 0) lever(errno, "lecture impossible", dossier);
  std::vector<std::string> enfants;
  if (!noms_de(d.fd, enfants)) lever(errno, "lecture impossible", dossier);
  std::size_t compte = 0;
  for (const auto& n : enfants) {
    bool supprime;
    if (est_vrai_dossier(d.fd, n.c_str()))
      supprime = supprimer_arbre(d.fd, n.c_str());
    else
      supprime = ::unlinkat(d.fd, n.c_str(), 0) == 0 || errno == ENOENT;
    if (supprime) ++compte;
  }
  return compte;
}

}  // namespace velmora::scratch
