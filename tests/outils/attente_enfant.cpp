/*
 * Waits for child processes and reads descriptors against steady-clock deadlines, so changes to
 * the system time have no effect. attendre_enfant() sets the deadline, and guetter() alternates a
 * non-blocking reap by ramasser() with a sleep until the child ends or time runs out. After a
 * timeout the child is killed and a second, shorter wait reaps it.
 */
#include "outils/attente_enfant.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::test {

namespace {

using Horloge = std::chrono::steady_clock;

// Clamped to 0 because poll() takes a negative timeout as "wait forever". Fractions are cut, so
// 0.9 ms left already counts as expired.
int ms_restantes(Horloge::time_point fin) {
  const auto r = std::chrono::duration_cast<std::chrono::milliseconds>(fin - Horloge::now()).count();
  return r < 0 ? 0 : static_cast<int>(r);
}

// Ramasse `pid` s'il a fini ; rend son statut.
std::optional<int> ramasser(pid_t pid) {
  int statut = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &statut, WNOHANG);
    if (r == pid) return statut;
    if (r < 0 && errno == EINTR) continue;
    // Covers both a child still running (0) and a waitpid error.
    return std::nullopt;
  }
}

// Attend au plus jusqu'à `fin` que `pid` finisse : réveil par son pidfd, sinon (noyau ancien) par
// petits pas.
std::optional<int> guetter(pid_t pid, Horloge::time_point fin) {
  // The descriptor becomes readable when the process ends; a negative result selects the short
  // sleeps instead.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  std::optional<int> statut;
  for (;;) {
    // Reaping comes before the deadline check, so a child already finished is reported even with a
    // zero limit.
    if ((statut = ramasser(pid))) break;
    const int reste = ms_restantes(fin);
    if (reste == 0) break;
    if (pidfd >= 0) {
      struct pollfd p {pidfd, POLLIN, 0};
      ::poll(&p, 1, reste);
    } else {
      ::poll(nullptr, 0, std::min(reste, 5));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return statut;
}

}  // namespace

std::optional<int> attendre_enfant(pid_t pid, std::chrono::milliseconds limite) {
  if (auto statut = guetter(pid, Horloge::now() + limite)) return statut;
  ::kill(pid, SIGKILL);
  // The status is dropped: the caller must still see a timeout, not "signal 9".
  guetter(pid, Horloge::now() + std::chrono::seconds(10));
  return std::nullopt;
}

std::string decrire_fin(const std::optional<int>& statut) {
  if (!statut) return "pas fini dans la limite (tué)";
  if (WIFEXITED(*statut)) return "code " + std::to_string(WEXITSTATUS(*statut));
  if (WIFSIGNALED(*statut))
    return "signal " + std::to_string(WTERMSIG(*statut)) + " (" + ::strsignal(WTERMSIG(*statut)) + ")";
  return "statut " + std::to_string(*statut);
}

std::string lire_borne(int fd, std::size_t n, std::chrono::milliseconds limite) {
  // One deadline covers the whole read and is not renewed for each chunk.
  const auto fin = Horloge::now() + limite;
  std::string lu;
  char tampon[4096];
  while (lu.size() < n) {
    struct pollfd p {fd, POLLIN, 0};
    const int r = ::poll(&p, 1, ms_restantes(fin));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    // Capped by what is still wanted: for n = 5000, a full first read of 4096 leaves at most 904.
    const ssize_t k = ::read(fd, tampon, std::min(sizeof tampon, n - lu.size()));
    if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of stream or an error; the bytes read so far are still returned.
    if (k <= 0) break;
    lu.append(tampon, static_cast<std::size_t>(k));
  }
  return lu;
}

}  // namespace velmora::test
