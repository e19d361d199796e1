// Lecture d'un terminal qui n'attend jamais, quel que soit son mode : en mode canonique, VMIN ne joue
// pas, et une frappe annoncée par `poll` peut être jetée avant la lecture (Ctrl-C vide la file
// d'entrée), qui attendrait alors la touche suivante. La lecture passe par un second descripteur du
// même terminal, ouvert sans blocage : les drapeaux du premier, partagés avec le shell, restent intacts.
#pragma once

#include <cstddef>

#include <sys/types.h>

namespace velmora::terminal {

class LectureSansAttente {
 public:
  // `fd` : un descripteur ouvert sur un terminal. Quand le second descripteur ne peut être ouvert (pas
  // de nom de terminal), les lectures se font sur `fd` lui-même, qui peut alors attendre.
  explicit LectureSansAttente(int fd);
  ~LectureSansAttente();
  LectureSansAttente(const LectureSansAttente&) = delete;
  LectureSansAttente& operator=(const LectureSansAttente&) = delete;

  // Comme read(2) : les octets lus, 0 à une fin d'entrée (ou un terminal fermé), -1 et errno EAGAIN
  // quand rien n'attend.
  ssize_t lire(void* tampon, std::size_t taille) const;

 private:
  int _fd;
  int _sans_attente = -1;
};

}  // namespace velmora::terminal
