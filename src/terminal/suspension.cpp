#include "terminal/suspension.hpp"

#include <csignal>

#include <pthread.h>

namespace velmora::terminal {

namespace {

bool ignore(int signal) {
  struct sigaction actuelle {};
  return ::sigaction(signal, nullptr, &actuelle) == 0 && !(actuelle.sa_flags & SA_SIGINFO) &&
         actuelle.sa_handler == SIG_IGN;
}

}  // namespace

Suspension::Suspension(const Reveil& reveil) : _reveil(reveil), _reprise(SIGCONT, reveil) {
  if (!ignore(SIGTSTP)) _arret.emplace(SIGTSTP, reveil);
}

void Suspension::arreter() {
  if (!_arret) return;
  // La disposition d'avant le détournement revient le temps de l'arrêt (par défaut : arrêter).
  _arret.reset();
  sigset_t tstp, avant;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &tstp, &avant);
  // Remis à ce fil : l'arrêt a lieu avant le retour de l'appel.
  ::raise(SIGTSTP);
  ::pthread_sigmask(SIG_SETMASK, &avant, nullptr);
  _arret.emplace(SIGTSTP, _reveil);
  static_cast<void>(_reprise.recu());
}

}  // namespace velmora::terminal
