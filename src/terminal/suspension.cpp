#include "terminal/suspension.hpp"

#include <csignal>

#include "socle/processus.hpp"

namespace velmora::terminal {

namespace {

bool ignore(int signal) {
  struct sigaction actuelle {};
  return ::sigaction(signal, nullptr, &actuelle) == 0 && !(actuelle.sa_flags & SA_SIGINFO) &&
         actuelle.sa_handler == SIG_IGN;
}

}  // namespace

Suspension::Suspension(const Reveil& reveil) : _reprise(SIGCONT, reveil) {
  if (!ignore(SIGTSTP)) _arret.emplace(SIGTSTP, reveil);
}

void Suspension::arreter() {
  if (!_arret) return;
  // Le détournement s'efface le temps de l'arrêt (disposition par défaut), puis revient.
  processus::arreter_comme_ctrl_z();
  static_cast<void>(_reprise.recu());
}

}  // namespace velmora::terminal
