#include "terminal/reveil.hpp"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace velmora::terminal {

namespace {

constexpr int NOMBRE_SIGNAUX = 65;

// État lu par le gestionnaire : seulement des atomiques sans verrou.
std::atomic<int> g_fd_reveil[NOMBRE_SIGNAUX];
std::atomic<bool> g_recu[NOMBRE_SIGNAUX];

// Signaux bloqués par les détournements de ce fil, à débloquer pendant ses attentes.
struct BloquesDuFil {
  sigset_t signaux;
  BloquesDuFil() { sigemptyset(&signaux); }
};
thread_local BloquesDuFil t_bloques;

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

SignalVersReveil::SignalVersReveil(int signal, const Reveil& reveil, Blocage blocage) : _signal(signal) {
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
  // Déjà bloqué par un détournement englobant du même fil : il le reste, rien à défaire ici.
  if (blocage == Blocage::hors_attente && sigismember(&t_bloques.signaux, signal) != 1) {
    sigset_t un;
    sigemptyset(&un);
    sigaddset(&un, signal);
    ::pthread_sigmask(SIG_BLOCK, &un, &_masque_avant);
    sigaddset(&t_bloques.signaux, signal);
    _bloque = true;
  }
}

SignalVersReveil::~SignalVersReveil() {
  if (_bloque) {
    // Le masque d'abord : un signal en suspens arrive encore à notre gestionnaire.
    sigdelset(&t_bloques.signaux, _signal);
    ::pthread_sigmask(SIG_SETMASK, &_masque_avant, nullptr);
  }
  ::sigaction(_signal, &_ancienne, nullptr);
  g_fd_reveil[_signal].store(_ancien_fd);
}

bool SignalVersReveil::recu() noexcept { return g_recu[_signal].exchange(false); }

int attendre_descripteurs(struct pollfd* fds, nfds_t n, int delai_ms) {
  sigset_t pendant;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &pendant);
  for (int s = 1; s < NOMBRE_SIGNAUX; ++s)
    if (sigismember(&t_bloques.signaux, s) == 1) sigdelset(&pendant, s);
  struct timespec delai {};
  if (delai_ms >= 0) {
    delai.tv_sec = delai_ms / 1000;
    delai.tv_nsec = static_cast<long>(delai_ms % 1000) * 1000000L;
  }
  return ::ppoll(fds, n, delai_ms >= 0 ? &delai : nullptr, &pendant);
}

}  // namespace velmora::terminal
