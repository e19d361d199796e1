/*
 * Sends bytes to a descriptor in a loop over write(), sleeping in poll() while a non-blocking
 * descriptor is full, so that a frame gathered in the buffer leaves whole or the call fails.
 */
#include "terminal/sortie.hpp"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace velmora::terminal {

bool ecrire_tout(int fd, std::string_view octets) {
  std::size_t fait = 0;
  while (fait < octets.size()) {
    const ssize_t n = ::write(fd, octets.data() + fait, octets.size() - fait);
    if (n > 0) {
      fait += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p {fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    // Another errno or a write of 0 bytes ends here; retrying the latter could loop without end.
    return false;
  }
  return true;
}

bool Sortie::envoyer() {
  const bool ok = _tampon.empty() || ecrire_tout(_fd, _tampon);
  _tampon.clear();
  return ok;
}

}  // namespace velmora::terminal
