/*
 * Reads an open descriptor chunk by chunk into one reusable buffer, where the kept bytes sit
 * between two offsets. Each read first makes room, which may move those bytes, then appends and
 * decides whether the file is finished from the size seen at the start. `commencer` must come
 * before any read.
 */
#include "filesystem/operations/lecture_morceaux.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace velmora::lecture {

TailleVue::TailleVue(int fd) {
  struct stat st {};
  _ordinaire = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  _taille = _ordinaire ? static_cast<std::size_t>(st.st_size) : 0;
}

void LectureMorceaux::commencer(int fd, std::size_t morceau) {
  _fd = fd;
  _morceau = morceau == 0 ? MORCEAU : morceau;
  _debut = _fin = 0;
  _lus = 0;
  _fin_fichier = false;
  _vue = TailleVue(fd);
}

// Sliding the kept bytes to the front often frees enough room; otherwise the capacity at least
// doubles, so repeated growth stays cheap.
void LectureMorceaux::_reserver(std::size_t n) {
  const std::size_t gardes = taille();
  if (_debut > 0) {
    if (gardes > 0) std::memmove(_tampon.get(), _tampon.get() + _debut, gardes);
    _debut = 0;
    _fin = gardes;
  }
  if (_capacite - _fin >= n) return;
  const std::size_t capacite = std::max(_capacite * 2, gardes + n);
  auto nouveau = std::make_unique_for_overwrite<char[]>(capacite);
  if (gardes > 0) std::memcpy(nouveau.get(), _tampon.get(), gardes);
  _tampon = std::move(nouveau);
  _capacite = capacite;
}

void LectureMorceaux::lire(std::size_t au_moins) {
  if (_fin_fichier) return;
  // Un petit fichier ordinaire ne demande que sa taille (et un octet, pour voir qu'il n'a pas grandi).
  std::size_t demande = std::max(_morceau, au_moins);
  // For a 100-byte file the request is 101: a read returning 100 is short and reaches the known
  // size, so the end is known without another read. Once more bytes than the size have been read,
  // the bound is dropped, which also keeps the subtraction from wrapping.
  if (_vue.ordinaire() && _lus <= _vue.taille()) demande = std::min(demande, _vue.taille() - _lus + 1);
  _reserver(demande);
  for (;;) {
    const ssize_t n = ::read(_fd, _tampon.get() + _fin, demande);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    const auto lus = static_cast<std::size_t>(n);
    _fin += lus;
    _lus += lus;
    if (_vue.fin_apres(_lus, lus, demande)) _fin_fichier = true;
    return;
  }
}

void LectureMorceaux::lire_jusqua(std::size_t n) {
  while (!_fin_fichier && taille() < n) lire(n - taille());
}

// Needs debut <= fin <= taille(), and `par` must not point into this buffer, whose bytes move.
// Replacing [1, 3) of "abcdef" with "XYZ" reserves 1 byte, shifts "def" from 3 to 4 and gives
// "aXYZdef".
void LectureMorceaux::remplacer(std::size_t debut, std::size_t fin, std::string_view par) {
  const std::size_t apres = taille() - fin;
  if (par.size() > fin - debut) {
    // Place pour la croissance, sans rien lire.
    const std::size_t croissance = par.size() - (fin - debut);
    _reserver(croissance);
  }
  char* d = donnees();
  std::memmove(d + debut + par.size(), d + fin, apres);
  std::memcpy(d + debut, par.data(), par.size());
  _fin = _debut + debut + par.size() + apres;
}

// Kept bytes are dropped along with the buffer, so call it once they are no longer needed.
void LectureMorceaux::rendre_si_plus_de(std::size_t plafond) {
  if (_capacite <= plafond) return;
  _tampon.reset();
  _capacite = 0;
  _debut = _fin = 0;
}

}  // namespace velmora::lecture
