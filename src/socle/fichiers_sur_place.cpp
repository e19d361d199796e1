// Réécriture sur place d'un fichier ouvert (voir socle/fichiers.hpp) : la place du nouveau contenu est
// acquise avant qu'un seul octet de l'ancien soit recouvert, si bien qu'un disque plein refuse
// l'écriture au lieu de la couper en chemin.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "socle/fichiers.hpp"

namespace velmora::fichiers {

namespace {

// Écrit tout `donnees` à partir de `depart`. Faux avec errno posé en cas d'échec.
bool ecrire_a(int fd, std::string_view donnees, off_t depart) {
  std::size_t fait = 0;
  while (fait < donnees.size()) {
    const ssize_t n =
        ::pwrite(fd, donnees.data() + fait, donnees.size() - fait, depart + static_cast<off_t>(fait));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    fait += static_cast<std::size_t>(n);
  }
  return true;
}

bool echouer(std::error_code& erreur, int e) {
  erreur = {e, std::system_category()};
  return false;
}

// Vrai quand les `fin` premiers octets du fichier n'ont aucun trou : les recouvrir ne demande alors
// aucune place. Un système qui ne sait pas situer les trous n'en montre aucun.
bool sans_trou(int fd, off_t fin) {
  const off_t trou = ::lseek(fd, 0, SEEK_HOLE);
  return trou < 0 || trou >= fin;
}

// Longueur du fichier ouvert ; -1 avec errno en cas d'échec.
off_t longueur(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Le nouveau contenu par-dessus l'ancien depuis le début, puis coupé à sa longueur et rendu durable.
bool recouvrir(int fd, std::string_view contenu, std::error_code& erreur) {
  if (!ecrire_a(fd, contenu, 0) || ::ftruncate(fd, static_cast<off_t>(contenu.size())) != 0 || ::fsync(fd) != 0)
    return echouer(erreur, errno);
  return true;
}

}  // namespace

bool _reecrire_sans_reserve(int fd, std::string_view contenu, std::error_code& erreur) {
  erreur.clear();
  const off_t ancienne = longueur(fd);
  if (ancienne < 0) return echouer(erreur, errno);
  const auto nouvelle = static_cast<off_t>(contenu.size());
  // Un trou recouvert demanderait une place qui ne peut être acquise d'avance : refus, fichier intact.
  if (!sans_trou(fd, std::min(ancienne, nouvelle))) return echouer(erreur, EOPNOTSUPP);
  if (nouvelle > ancienne) {
    // La fin du nouveau contenu d'abord, après l'ancien : la place manque-t-elle, l'ajout est retiré et
    // l'ancien contenu n'a pas été touché.
    if (!ecrire_a(fd, contenu.substr(static_cast<std::size_t>(ancienne)), ancienne)) {
      const int e = errno;
      (void)::ftruncate(fd, ancienne);
      return echouer(erreur, e);
    }
  }
  // Le reste recouvre des blocs déjà à ce fichier.
  return recouvrir(fd, contenu, erreur);
}

bool reecrire_sur_place(int fd, std::string_view contenu, std::error_code& erreur) {
  erreur.clear();
  if (contenu.empty()) return recouvrir(fd, contenu, erreur);
  const off_t ancienne = longueur(fd);
  if (ancienne < 0) return echouer(erreur, errno);
  // Réservation des blocs du nouveau contenu, longueur visible inchangée.
  int r;
  do {
    r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(contenu.size()));
  } while (r != 0 && errno == EINTR);
  if (r == 0) return recouvrir(fd, contenu, erreur);
  const int e = errno;
  if (e == EOPNOTSUPP || e == ENOSYS) return _reecrire_sans_reserve(fd, contenu, erreur);
  // Disque plein, quota atteint… : rien n'a été écrit. Une réservation faite en partie au-delà de la fin
  // est rendue (couper à la même longueur libère ces blocs), seulement si la longueur n'a pas bougé.
  if (longueur(fd) == ancienne) (void)::ftruncate(fd, ancienne);
  return echouer(erreur, e);
}

}  // namespace velmora::fichiers
