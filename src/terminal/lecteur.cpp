#include "terminal/lecteur.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace velmora::terminal {

namespace {

// Étiquettes des deux descripteurs dans l'ensemble epoll.
constexpr std::uint64_t ETIQUETTE_ENTREE = 0;
constexpr std::uint64_t ETIQUETTE_REVEIL = 1;

// Ramène un masque epoll aux bits poll correspondants (mêmes valeurs sous Linux, gardé explicite).
unsigned depuis_epoll(std::uint32_t e) {
  unsigned r = 0;
  if (e & EPOLLIN) r |= POLLIN;
  if (e & EPOLLHUP) r |= POLLHUP;
  if (e & EPOLLERR) r |= POLLERR;
  return r;
}

}  // namespace

Lecteur::Lecteur(int fd, const Reveil* reveil) : _fd(fd), _reveil(reveil), _tampon(new char[TAILLE_LECTURE]) {
  // L'inscription faite une fois évite à chaque frappe d'accrocher puis de décrocher les files
  // d'attente des deux descripteurs (ce que poll refait à chaque appel). Un fichier ordinaire ne se
  // surveille pas par epoll : poll reste alors le moyen d'attendre.
  _epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (_epoll < 0) return;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = ETIQUETTE_ENTREE;
  bool inscrit = ::epoll_ctl(_epoll, EPOLL_CTL_ADD, _fd, &e) == 0;
  if (inscrit && _reveil) {
    e.data.u64 = ETIQUETTE_REVEIL;
    inscrit = ::epoll_ctl(_epoll, EPOLL_CTL_ADD, _reveil->fd_lecture(), &e) == 0;
  }
  if (!inscrit) {
    ::close(_epoll);
    _epoll = -1;
  }
}

Lecteur::~Lecteur() {
  if (_epoll >= 0) ::close(_epoll);
}

int Lecteur::_attendre_une_fois(int delai_ms, unsigned& entree, unsigned& tube) {
  entree = tube = 0;
  int n;
  if (_epoll >= 0) {
    epoll_event e[2];
    n = ::epoll_wait(_epoll, e, 2, delai_ms);
    for (int i = 0; i < n; ++i) (e[i].data.u64 == ETIQUETTE_REVEIL ? tube : entree) |= depuis_epoll(e[i].events);
  } else {
    struct pollfd p[2] = {{_fd, POLLIN, 0}, {_reveil ? _reveil->fd_lecture() : -1, POLLIN, 0}};
    n = ::poll(p, _reveil ? 2 : 1, delai_ms);
    if (n > 0) {
      entree = static_cast<unsigned short>(p[0].revents);
      tube = static_cast<unsigned short>(p[1].revents);
    }
  }
  if (n < 0) {
    if (errno == EINTR) return -1;
    throw std::system_error(errno, std::generic_category(), _epoll >= 0 ? "epoll_wait" : "poll");
  }
  return n > 0 ? 1 : 0;
}

Lecteur::Attente Lecteur::attendre(std::optional<Instant> echeance, std::string& recus) {
  Attente a;
  for (;;) {
    int delai_ms = -1;
    if (echeance) {
      const auto reste = std::chrono::ceil<std::chrono::milliseconds>(*echeance - Horloge::now()).count();
      delai_ms = static_cast<int>(std::clamp<long long>(reste, 0, 24LL * 3600 * 1000));
    }
    unsigned entree = 0, tube = 0;
    const int pret = _attendre_une_fois(delai_ms, entree, tube);
    if (pret < 0) continue;  // interrompue par un signal : reprise avec le temps restant
    if (pret == 0) {
      a.delai = true;
      return a;
    }
    if (_reveil && (tube & POLLIN)) {
      _reveil->vider();
      a.reveil = true;
    }
    if (entree & POLLIN) {
      ssize_t lus;
      do {
        lus = ::read(_fd, _tampon.get(), TAILLE_LECTURE);
      } while (lus < 0 && errno == EINTR);
      if (lus > 0) {
        recus.append(_tampon.get(), static_cast<std::size_t>(lus));
        a.donnees = true;
      } else if (lus == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        a.fin = true;
      }
    } else if (entree & (POLLHUP | POLLERR | POLLNVAL)) {
      a.fin = true;
    }
    if (a.donnees || a.reveil || a.fin) return a;
  }
}

}  // namespace velmora::terminal
