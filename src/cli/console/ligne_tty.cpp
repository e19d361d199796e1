#include "cli/console/ligne_tty.hpp"

#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace velmora::console {

namespace {

// Tube de réveil : le gestionnaire de SIGINT y écrit un octet, la lecture l'attend avec l'entrée.
int g_reveil[2] = {-1, -1};

extern "C" void sur_interruption(int) {
  const int e = errno;
  const char c = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_reveil[1], &c, 1);
  errno = e;
}

bool ouvrir_reveil() {
  static std::once_flag fait;
  static bool ok = false;
  std::call_once(fait, [] { ok = ::pipe2(g_reveil, O_CLOEXEC | O_NONBLOCK) == 0; });
  return ok;
}

void vider_reveil() {
  char tampon[64];
  while (::read(g_reveil[0], tampon, sizeof tampon) > 0) {
  }
}

// Détourne SIGINT vers `sur_interruption` et le débloque pour ce fil, le temps de sa vie.
class InterruptionCaptee {
 public:
  InterruptionCaptee() {
    struct sigaction sa {};
    sa.sa_handler = sur_interruption;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // sans SA_RESTART : une lecture en cours rend EINTR
    _installe = ::sigaction(SIGINT, &sa, &_avant) == 0;
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    _masque = ::pthread_sigmask(SIG_UNBLOCK, &s, &_masque_avant) == 0;
  }
  ~InterruptionCaptee() {
    if (_masque) ::pthread_sigmask(SIG_SETMASK, &_masque_avant, nullptr);
    if (_installe) ::sigaction(SIGINT, &_avant, nullptr);
  }
  InterruptionCaptee(const InterruptionCaptee&) = delete;
  InterruptionCaptee& operator=(const InterruptionCaptee&) = delete;

 private:
  struct sigaction _avant {};
  sigset_t _masque_avant{};
  bool _installe = false;
  bool _masque = false;
};

}  // namespace

LigneTty lire_ligne_tty() {
  const bool reveil = ouvrir_reveil();
  if (reveil) vider_reveil();
  InterruptionCaptee capte;
  std::string texte;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {reveil ? g_reveil[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;  // le tube dit ensuite si c'était SIGINT
      return {LigneTty::Fin::fin_entree, {}};
    }
    if (fds[1].revents & POLLIN) {
      vider_reveil();
      return {LigneTty::Fin::interruption, {}};
    }
    if (fds[0].revents == 0) continue;
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      if (texte.empty()) return {LigneTty::Fin::fin_entree, {}};
      return {LigneTty::Fin::ligne, std::move(texte)};
    }
    if (c == '\n') return {LigneTty::Fin::ligne, std::move(texte)};
    texte += c;
  }
}

}  // namespace velmora::console
