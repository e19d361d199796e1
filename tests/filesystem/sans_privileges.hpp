// Exécute une fonction dans un processus enfant, au besoin privé des droits de l'administrateur pour que
// les droits d'accès des fichiers s'appliquent vraiment (les tests tournent souvent en root).
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "outils/attente_enfant.hpp"

namespace velmora::test {

// Rend le code de sortie de `f` exécutée dans un enfant (128 + le signal qui l'a tué ; -1, échec du test
// noté, quand il ne finit pas dans la limite). `avant`, fait d'abord dans l'enfant, rend un code non nul
// pour qu'il s'arrête là avec ce code.
inline int dans_un_enfant(const std::function<int()>& f, const std::function<int()>& avant = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (avant)
      if (const int c = avant()) ::_exit(c);
    int code = 121;
    try {
      code = f();
    } catch (...) {
      code = 122;
    }
    ::_exit(code);
  }
  const std::optional<int> statut = attendre_enfant(pid);
  if (!statut) {
    ADD_FAILURE() << "l'enfant n'a pas fini dans la limite (tué)";
    return -1;
  }
  return WIFEXITED(*statut) ? WEXITSTATUS(*statut) : 128 + WTERMSIG(*statut);
}

// Rend le code de sortie de `f` exécutée dans l'enfant (utilisateur et groupe 65534 quand on est root).
inline int sans_privileges(const std::function<int()>& f) {
  return dans_un_enfant(f, [] {
    return ::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ? 120
                                                                                                                 : 0;
  });
}

}  // namespace velmora::test
