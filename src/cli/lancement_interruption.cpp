#include "cli/lancement_interruption.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "cli/lancement_sortie.hpp"
#include "terminal/restauration.hpp"

namespace velmora::cli {

namespace {

std::atomic<bool> _recue{false};
int _tube[2] = {-1, -1};

// Une action tenue par un objet de portée et appelée par le fil de garde ; son retrait attend la fin
// d'un appel en cours.
struct Emplacement {
  std::mutex m;
  std::condition_variable fin;
  std::function<void()> action;
  bool en_cours = false;

  std::function<void()> poser(std::function<void()> a) {
    std::lock_guard l(m);
    return std::exchange(action, std::move(a));
  }
  void retirer(std::function<void()> precedente) {
    std::unique_lock l(m);
    action = std::move(precedente);
    fin.wait(l, [this] { return !en_cours; });
  }
  void appeler() {
    std::function<void()> a;
    {
      std::lock_guard l(m);
      a = action;
      en_cours = static_cast<bool>(a);
    }
    if (!a) return;
    try {
      a();
    } catch (...) {
      // Une action en échec n'arrête pas la garde des signaux suivants.
    }
    a = nullptr;  // ce qu'elle tient est rendu avant de dire qu'elle a fini
    {
      std::lock_guard l(m);
      en_cours = false;
    }
    fin.notify_all();
  }
};
Emplacement& interruption() {
  static Emplacement& e = *new Emplacement;
  return e;
}

// Seul travail du gestionnaire : noter et réveiller le fil de garde (l'octet porte le signal).
void sur_signal(int signal) {
  const int sauve = errno;
  if (signal == SIGINT) _recue.store(true);
  const char c = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(_tube[1], &c, 1);
  errno = sauve;
}

// Signaux qui finissent le programme : la fin passe par la séquence de sortie, sur ce fil.
bool signal_de_fin(int signal) {
  return signal == SIGHUP || signal == SIGTERM || signal == SIGQUIT || signal == SIGPIPE;
}

void garder() {
  // Ce fil écrit parfois la dernière ligne d'une sortie : une sortie standard sans lecteur (un tube dont
  // le lecteur est parti sur le même Ctrl-C) rend une erreur au lieu de finir le processus avant
  // l'arrêt des enfants.
  sigset_t pipe_seul;
  sigemptyset(&pipe_seul);
  sigaddset(&pipe_seul, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_seul, nullptr);
  char c;
  for (;;) {
    const ssize_t n = ::read(_tube[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    const int signal = static_cast<unsigned char>(c);
    if (signal_de_fin(signal)) finir_depuis_la_garde(128 + signal, signal);
    interruption().appeler();
  }
}

// Pose `sur_signal` pour `signal`, sauf quand le signal est ignoré (lancé sous nohup, par exemple).
void poser_gestionnaire(int signal) {
  struct sigaction actuelle {};
  if (::sigaction(signal, nullptr, &actuelle) == 0 && !(actuelle.sa_flags & SA_SIGINFO) &&
      actuelle.sa_handler == SIG_IGN && signal != SIGINT)
    return;
  struct sigaction sa {};
  sa.sa_handler = sur_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // pas de SA_RESTART : une lecture bloquée rend EINTR
  ::sigaction(signal, &sa, nullptr);
}

}  // namespace

void installer_interruption() {
  static std::once_flag une_fois;
  std::call_once(une_fois, [] {
    if (::pipe2(_tube, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    ::fcntl(_tube[1], F_SETFL, ::fcntl(_tube[1], F_GETFL) | O_NONBLOCK);
    std::thread garde(garder);
    ::pthread_setname_np(garde.native_handle(), "velmora-signaux");
    garde.detach();
    // SIGPIPE : une sortie standard dont le lecteur est parti finit le programme par le même chemin que
    // les autres signaux de fin (terminal rendu, enfants arrêtés).
    for (int signal : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE}) poser_gestionnaire(signal);
    // Le terminal tel qu'au lancement : toute sortie le rend ainsi, quel que soit le lecteur qui le tient.
    terminal::restauration::noter_depart(STDIN_FILENO);
  });
}

bool interruption_recue() { return _recue.load(); }
void effacer_interruption() { _recue.store(false); }
void verifier_interruption() {
  if (_recue.exchange(false)) throw InterruptionClavier{};
}

ActionInterruption::ActionInterruption(std::function<void()> action)
    : _precedente(interruption().poser(std::move(action))) {}

ActionInterruption::~ActionInterruption() { interruption().retirer(std::move(_precedente)); }

}  // namespace velmora::cli
