#include "terminal/reveil.hpp"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::terminal {

namespace {

constexpr int NOMBRE_SIGNAUX = 65;

// État lu par le gestionnaire : seulement des atomiques sans verrou.
std::atomic<int> g_fd_reveil[NOMBRE_SIGNAUX];
std::atomic<bool> g_recu[NOMBRE_SIGNAUX];

void gestionnaire(int signal) {
  const int sauve = errno;
  if (signal > 0 && signal < NOMBRE_SIGNAUX) {
    g_recu[signal].store(true);
    const int fd = g_fd_reveil[signal].load();
    if (fd >= 0) {
      const char octet = 1;
      [[maybe_unused]] auto n = ::write(fd, &octet, 1);
    }
  }
  errno = sauve;
}

}  // namespace

Reveil::Reveil() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  _lecture = fds[0];
  _ecriture = fds[1];
}

Reveil::~Reveil() {
  ::close(_lecture);
  ::close(_ecriture);
}

void Reveil::signaler() const noexcept {
  const int sauve = errno;
  const char octet = 1;
  [[maybe_unused]] auto n = ::write(_ecriture, &octet, 1);
  errno = sauve;
}

void Reveil::vider() const noexcept {
  char tampon[256];
  while (::read(_lecture, tampon, sizeof tampon) > 0) {
  }
}

SignalVersReveil::SignalVersReveil(int signal, const Reveil& reveil) : _signal(signal) {
  if (signal <= 0 || signal >= NOMBRE_SIGNAUX) throw std::invalid_argument("signal hors bornes");
  _ancien_fd = g_fd_reveil[signal].exchange(reveil.fd_ecriture());
  struct sigaction action {};
  action.sa_handler = gestionnaire;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(signal, &action, &_ancienne) != 0) {
    const int e = errno;
    g_fd_reveil[signal].store(_ancien_fd);
    throw std::system_error(e, std::generic_category(), "sigaction");
  }
  // Dans un détournement d'autour, le signal qu'il a reçu sans encore le lire passe à celui-ci.
  const bool emboite = !(_ancienne.sa_flags & SA_SIGINFO) && _ancienne.sa_handler == gestionnaire;
  if (!emboite) g_recu[signal].store(false);
  else if (g_recu[signal].load()) reveil.signaler();
}

SignalVersReveil::~SignalVersReveil() {
  ::sigaction(_signal, &_ancienne, nullptr);
  g_fd_reveil[_signal].store(_ancien_fd);
}

bool SignalVersReveil::recu() noexcept { return g_recu[_signal].exchange(false); }

}  // namespace velmora::terminal
