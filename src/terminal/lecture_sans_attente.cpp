/*
 * Reopens by name the terminal behind a descriptor so that reads do not block, with that
 * descriptor as fallback.
 */
#include "terminal/lecture_sans_attente.hpp"

#include <climits>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::terminal {

LectureSansAttente::LectureSansAttente(int fd) : _fd(fd) {
  char nom[PATH_MAX];
  if (::ttyname_r(fd, nom, sizeof nom) != 0) return;
  // O_NOCTTY keeps this open from making it the controlling terminal.
  _sans_attente = ::open(nom, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

LectureSansAttente::~LectureSansAttente() {
  if (_sans_attente >= 0) ::close(_sans_attente);
}

ssize_t LectureSansAttente::lire(void* tampon, std::size_t taille) const {
  return ::read(_sans_attente >= 0 ? _sans_attente : _fd, tampon, taille);
}

}  // namespace velmora::terminal
