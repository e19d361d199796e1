/*
 * Waits in poll on the input and an optional wake-up pipe, then reports through flags what ended
 * the wait; one call can set several of them.
 */
#include "terminal/lecteur.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <poll.h>
#include <unistd.h>

namespace velmora::terminal {

Lecteur::Attente Lecteur::attendre(std::optional<Instant> echeance, std::string& recus) {
  Attente a;
  for (;;) {
    int delai_ms = -1;
    if (echeance) {
      // Rounding up turns 0.4 ms left into 1 ms rather than 0, which would spin until the
      // deadline; a past deadline is clamped to 0.
      const auto reste = std::chrono::ceil<std::chrono::milliseconds>(*echeance - Horloge::now()).count();
      delai_ms = static_cast<int>(std::clamp<long long>(reste, 0, 24LL * 3600 * 1000));
    }
    struct pollfd p[2] = {{_fd, POLLIN, 0}, {_reveil ? _reveil->fd_lecture() : -1, POLLIN, 0}};
    const int n = attendre_descripteurs(p, _reveil ? 2 : 1, delai_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (n == 0) {
      a.delai = true;
      return a;
    }
    if (_reveil && (p[1].revents & POLLIN)) {
      _reveil->vider();
      a.reveil = true;
    }
    if (p[0].revents & POLLIN) {
      ssize_t lus;
      do {
        lus = ::read(_fd, _tampon.get(), TAILLE_LECTURE);
      } while (lus < 0 && errno == EINTR);
      if (lus > 0) {
        recus.append(_tampon.get(), static_cast<std::size_t>(lus));
        a.donnees = true;
      } else if (lus == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        // A read of 0 bytes means end of input, while EAGAIN sets no flag here, so the loop can
        // poll again.
        a.fin = true;
      }
    } else if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      a.fin = true;
    }
    if (a.donnees || a.reveil || a.fin) return a;
  }
}

}  // namespace velmora::terminal
