// Observation d'un fil du processus de test par le noyau : sert à s'assurer qu'un fil est bien arrivé
// à l'attente que le test veut voir, avant de vérifier ce qui ne doit pas se passer pendant ce temps.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace velmora::test {

// Vrai dès que le fil `tid` dort sur un futex (verrou, variable de condition) ; faux si `abandon()`
// devient vrai, si le fil n'existe plus ou au bout de 20 s (garde-fou).
template <typename F>
bool attendre_fil_bloque(pid_t tid, F abandon) {
  const std::string dossier = "/proc/self/task/" + std::to_string(tid);
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < fin && !abandon()) {
    std::ifstream w(dossier + "/wchan");
    if (!w) return false;
    std::string ou;
    std::getline(w, ou);
    if (ou.find("futex") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace velmora::test
