// Exécute une fonction dans un processus enfant privé des droits de l'administrateur, pour que les
// droits d'accès des fichiers s'appliquent vraiment (les tests tournent souvent en root).
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace velmora::test {

// Rend le code de sortie de `f` exécutée dans l'enfant (utilisateur et groupe 65534 quand on est root).
inline int sans_privileges(const std::function<int()>& f) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(120);
    int code = 121;
    try {
      code = f();
    } catch (...) {
      code = 122;
    }
    ::_exit(code);
  }
  int statut = 0;
  ::waitpid(pid, &statut, 0);
  return WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
}

}  // namespace velmora::test
