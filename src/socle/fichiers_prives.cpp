// Dossiers et fichiers privés, fichiers de réglages de l'utilisateur (voir socle/fichiers.hpp) : les
// droits du groupe et des autres sont ôtés, jamais un droit que l'utilisateur s'est retiré n'est rendu.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "socle/erreurs_systeme.hpp"
#include "socle/fichiers.hpp"

namespace velmora::fichiers {

namespace {

std::error_code erreur_systeme(int e) { return {e, std::system_category()}; }

// Échec d'une étape : son texte retenu pour l'appelant qui le demande.
bool echouer(std::string* etape, const char* texte) {
  if (etape) *etape = texte;
  return false;
}

}  // namespace

bool droit_retire(const struct stat& st, unsigned droits) {
  return st.st_uid == ::geteuid() && (st.st_mode & droits) != droits;
}

bool dossier_prive(const fs::path& dossier, std::error_code& erreur, std::string* etape) {
  erreur.clear();
  struct stat st {};
  if (::stat(dossier.c_str(), &st) != 0) {
    // Absent : créé, puis mis en 0700 comme tout dossier privé neuf.
    fs::create_directories(dossier, erreur);
    if (erreur) return echouer(etape, ETAPE_CREATION);
    if (::chmod(dossier.c_str(), 0700) != 0) {
      erreur = erreur_systeme(errno);
      return echouer(etape, ETAPE_RESSERREMENT);
    }
    return true;
  }
  if (!S_ISDIR(st.st_mode)) {
    erreur = erreur_systeme(ENOTDIR);
    return echouer(etape, ETAPE_CREATION);
  }
  if (droit_retire(st, S_IWUSR | S_IXUSR)) {
    // L'utilisateur l'a mis en lecture seule : rien n'y est changé, ni ses droits ni son contenu.
    erreur = erreur_systeme(EACCES);
    return echouer(etape, ETAPE_LECTURE_SEULE);
  }
  const mode_t resserre = st.st_mode & 07700;
  if (resserre != (st.st_mode & 07777) && ::chmod(dossier.c_str(), resserre) != 0) {
    erreur = erreur_systeme(errno);
    return echouer(etape, ETAPE_RESSERREMENT);
  }
  return true;
}

bool ecrire_prive(const fs::path& chemin, std::string_view contenu, std::error_code& erreur) {
  erreur.clear();
  // Un lien ou autre chose qu'un fichier ordinaire à cette place est refusé, jamais suivi ni remplacé.
  struct stat st {};
  if (::lstat(chemin.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    erreur = erreur_systeme(S_ISLNK(st.st_mode) ? ELOOP : EINVAL);
    return false;
  }
  return ecrire_atomique(chemin, contenu, erreur, {.mode = 0600, .prive = true});
}

std::string EchecReglages::texte() const {
  return etape + " : " + erreurs_systeme::avec_objet(cause.value(), objet.native());
}

std::optional<EchecReglages> ecrire_reglages(const fs::path& chemin, std::string_view contenu, bool prive) {
  const fs::path dossier = chemin.parent_path();
  std::error_code ec;
  std::string etape;
  struct stat st {};
  if (prive) {
    if (!dossier_prive(dossier, ec, &etape)) return EchecReglages{etape, dossier, ec};
  } else if (::stat(dossier.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (droit_retire(st, S_IWUSR | S_IXUSR)) return EchecReglages{ETAPE_LECTURE_SEULE, dossier, erreur_systeme(EACCES)};
  } else {
    fs::create_directories(dossier, ec);
    if (ec) return EchecReglages{ETAPE_CREATION, dossier, ec};
  }
  if (::lstat(chemin.c_str(), &st) == 0 && S_ISREG(st.st_mode) && droit_retire(st, S_IWUSR))
    return EchecReglages{ETAPE_FICHIER_LECTURE_SEULE, chemin, erreur_systeme(EACCES)};
  if (!ecrire_atomique(chemin, contenu, ec, {.prive = prive})) return EchecReglages{ETAPE_ECRITURE, chemin, ec};
  return std::nullopt;
}

}  // namespace velmora::fichiers
