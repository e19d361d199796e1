/*
 * Asks the terminal driver for the window size with ioctl and returns it as rows and columns.
 */
#include "terminal/taille.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace velmora::terminal {

std::optional<Taille> lire_taille(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  return Taille{static_cast<int>(ws.ws_row), static_cast<int>(ws.ws_col)};
}

}  // namespace velmora::terminal
