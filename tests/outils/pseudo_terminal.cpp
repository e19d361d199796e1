/*
 * Runs a program on a pseudo-terminal and drives it from the master side. The constructor prepares
 * arguments and environment, forks, and keeps a non-blocking master descriptor. Reads go through
 * poll with a deadline and add to one accumulated output, which the text search scans from the
 * last mark. Waiting for the end also reads, so that a talkative program does not stay blocked on
 * a full terminal. The exit code is kept once collected, and the destructor relies on it to know
 * whether there is still something to kill.
 */
#include "outils/pseudo_terminal.hpp"

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "outils/attente_enfant.hpp"
#include "socle/processus.hpp"

namespace velmora::test {

namespace {

using Horloge = std::chrono::steady_clock;

// Clamped to 0 because poll takes a negative timeout as an endless wait.
int ms_restantes(Horloge::time_point fin) {
  auto r = std::chrono::duration_cast<std::chrono::milliseconds>(fin - Horloge::now()).count();
  return r < 0 ? 0 : static_cast<int>(r);
}

}  // namespace

PseudoTerminal::PseudoTerminal(const Options& o) {
  if (o.argv.empty()) throw std::runtime_error("pseudo-terminal : argv vide");
  // Tout ce qui alloue est préparé avant le fork (le processus de test peut avoir des fils).
  processus::Environnement env = o.env ? *o.env : processus::environnement_courant();
  if (!env.count("TERM")) env["TERM"] = "xterm-256color";
  auto chemin = processus::chercher_programme(o.argv[0], &env);
  if (!chemin) throw std::runtime_error("pseudo-terminal : programme introuvable : " + o.argv[0]);
  std::vector<std::string> env_txt;
  for (const auto& [k, v] : env) env_txt.push_back(k + "=" + v);
  // These arrays point into the strings of env_txt and args, which must stay unchanged until
  // execve; both end with the null pointer it expects.
  std::vector<char*> envp, argv;
  for (auto& e : env_txt) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = o.argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* cwd = o.cwd ? o.cwd->c_str() : nullptr;

  struct winsize ws {};
  ws.ws_row = o.lignes;
  ws.ws_col = o.colonnes;
  int maitre = -1;
  pid_t pid = ::forkpty(&maitre, nullptr, nullptr, &ws);
  if (pid < 0) throw std::runtime_error(std::string("forkpty a échoué : ") + std::strerror(errno));
  if (pid == 0) {
    // The child leaves through _exit, which neither flushes the stdio buffers copied from the test
    // process nor runs its exit handlers.
    if (cwd && ::chdir(cwd) != 0) ::_exit(126);
    if (o.groupe_au_premier_plan) {
      const pid_t programme = ::fork();
      if (programme < 0) ::_exit(125);
      if (programme > 0) {
        // Le parent attend la fin seule (pas les arrêts) et rend le même statut.
        int st = 0;
        while (::waitpid(programme, &st, 0) < 0 && errno == EINTR) {
        }
        // A death by signal is replayed on this process with the default action restored, so that
        // the outer wait sees the same signal and not an ordinary exit code.
        if (WIFSIGNALED(st)) {
          ::signal(WTERMSIG(st), SIG_DFL);
          ::kill(::getpid(), WTERMSIG(st));
        }
        ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 125);
      }
      // Le premier plan pris depuis un groupe d'arrière-plan : SIGTTOU bloqué le temps de l'appel.
      ::setpgid(0, 0);
      sigset_t ttou, avant;
      sigemptyset(&ttou);
      sigaddset(&ttou, SIGTTOU);
      ::sigprocmask(SIG_BLOCK, &ttou, &avant);
      ::tcsetpgrp(0, ::getpid());
      ::sigprocmask(SIG_SETMASK, &avant, nullptr);
    }
    ::execve(chemin->c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::fcntl(maitre, F_SETFD, FD_CLOEXEC);
  ::fcntl(maitre, F_SETFL, ::fcntl(maitre, F_GETFL) | O_NONBLOCK);
  _pid = pid;
  _maitre = maitre;
  _groupe_a_part = o.groupe_au_premier_plan;
}

pid_t PseudoTerminal::pid_programme() const {
  if (_pid <= 0) return -1;
  if (!_groupe_a_part) return _pid;
  // The kernel lists the children of the intermediate process here; an empty or missing file makes
  // the extraction fail and gives -1.
  std::ifstream f("/proc/" + std::to_string(_pid) + "/task/" + std::to_string(_pid) + "/children");
  long enfant = -1;
  return f >> enfant ? static_cast<pid_t>(enfant) : -1;
}

PseudoTerminal::~PseudoTerminal() {
  // Once the code is known the process has been reaped and its number may belong to another one,
  // so no signal is sent.
  if (_pid > 0 && !_code) {
    // Le programme d'un groupe à lui d'abord (il survivrait à son parent).
    if (const pid_t p = pid_programme(); p > 0 && p != _pid) {
      ::kill(-p, SIGKILL);
      ::kill(p, SIGKILL);
    }
    ::kill(-_pid, SIGKILL);
    ::kill(_pid, SIGKILL);
    attendre_enfant(_pid, std::chrono::seconds(10));
  }
  if (_maitre >= 0) ::close(_maitre);
}

void PseudoTerminal::envoyer(std::string_view octets) {
  while (!octets.empty()) {
    ssize_t n = ::write(_maitre, octets.data(), octets.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // The master is non-blocking: when its buffer is full, wait up to 100 ms for room, then try
      // the same bytes again.
      if (errno == EAGAIN) {
        struct pollfd p {_maitre, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      throw std::runtime_error(std::string("écriture sur le pseudo-terminal : ") + std::strerror(errno));
    }
    octets.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string PseudoTerminal::lire(std::chrono::milliseconds delai) {
  auto fin = Horloge::now() + delai;
  std::string lu;
  char tampon[4096];
  while (true) {
    struct pollfd p {_maitre, POLLIN, 0};
    // With a zero delay, poll still reports what is already waiting, so lire(0) collects pending
    // output without sleeping.
    int r = ::poll(&p, 1, ms_restantes(fin));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = ::read(_maitre, tampon, sizeof tampon);
    if (n > 0) {
      lu.append(tampon, static_cast<std::size_t>(n));
      _sortie.append(tampon, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;  // EIO : le côté esclave est fermé
  }
  return lu;
}

bool PseudoTerminal::attendre(std::string_view texte, std::chrono::milliseconds delai) {
  auto fin = Horloge::now() + delai;
  char tampon[4096];
  // The search covers the accumulated output and not the latest block, so a text cut between two
  // reads is found, and one already read returns at once.
  while (_sortie.find(texte, _marque) == std::string::npos) {
    int reste = ms_restantes(fin);
    if (reste == 0) return false;
    struct pollfd p {_maitre, POLLIN, 0};
    int r = ::poll(&p, 1, reste);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::read(_maitre, tampon, sizeof tampon);
    if (n > 0) {
      _sortie.append(tampon, static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      return _sortie.find(texte, _marque) != std::string::npos;
    }
  }
  return true;
}

bool PseudoTerminal::canonique() const {
  termios attributs{};
  return ::tcgetattr(_maitre, &attributs) == 0 && (attributs.c_lflag & ICANON) != 0;
}

void PseudoTerminal::redimensionner(unsigned short lignes, unsigned short colonnes) {
  struct winsize ws {};
  ws.ws_row = lignes;
  ws.ws_col = colonnes;
  ::ioctl(_maitre, TIOCSWINSZ, &ws);
}

std::optional<int> PseudoTerminal::attendre_fin(std::chrono::milliseconds delai) {
  // waitpid gives the status a single time; later calls answer from the saved code.
  if (_code) return _code;
  auto fin = Horloge::now() + delai;
  while (true) {
    int st = 0;
    pid_t r = ::waitpid(_pid, &st, WNOHANG);
    if (r == _pid) {
      // The program may have written just before ending, so what remains in the terminal is
      // collected before returning.
      lire(std::chrono::milliseconds(0));
      // An exit with 3 gives 3, a death by SIGKILL gives -9.
      _code = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      return _code;
    }
    if (ms_restantes(fin) == 0) return std::nullopt;
    // Slices of 20 ms at most keep the end of the process checked often. Once the slave side is
    // closed, reading returns empty immediately, and the short sleep prevents a busy loop.
    if (lire(std::chrono::milliseconds(std::min(20, ms_restantes(fin)))).empty()) ::usleep(2000);
  }
}

}  // namespace velmora::test
