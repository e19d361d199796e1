#include "cli/lancement_interruption.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::cli {

namespace {

std::atomic<bool> _recue{false};
int _tube[2] = {-1, -1};

struct Etat {
  std::mutex m;
  std::function<void()> action;
};
Etat& etat() {
  static Etat& e = *new Etat;
  return e;
}

void sur_sigint(int) {
  const int sauve = errno;
  _recue.store(true);
  const char c = 1;
  [[maybe_unused]] const ssize_t n = ::write(_tube[1], &c, 1);
  errno = sauve;
}

void garder() {
  char c;
  for (;;) {
    const ssize_t n = ::read(_tube[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::function<void()> action;
    {
      std::lock_guard l(etat().m);
      action = etat().action;
    }
    if (action) action();
  }
}

}  // namespace

void installer_interruption() {
  static std::once_flag une_fois;
  std::call_once(une_fois, [] {
    if (::pipe2(_tube, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    ::fcntl(_tube[1], F_SETFL, ::fcntl(_tube[1], F_GETFL) | O_NONBLOCK);
    std::thread(garder).detach();
    struct sigaction sa {};
    sa.sa_handler = sur_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // pas de SA_RESTART : une lecture bloquée rend EINTR
    ::sigaction(SIGINT, &sa, nullptr);
  });
}

bool interruption_recue() { return _recue.load(); }
void effacer_interruption() { _recue.store(false); }
void verifier_interruption() {
  if (_recue.exchange(false)) throw InterruptionClavier{};
}

ActionInterruption::ActionInterruption(std::function<void()> action) {
  std::lock_guard l(etat().m);
  _precedente = std::exchange(etat().action, std::move(action));
}

ActionInterruption::~ActionInterruption() {
  std::lock_guard l(etat().m);
  etat().action = std::move(_precedente);
}

}  // namespace velmora::cli
