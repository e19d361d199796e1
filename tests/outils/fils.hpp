// Observation d'un fil du processus de test par le noyau : sert à s'assurer qu'un fil est bien arrivé
// à l'attente que le test veut voir, avant de vérifier ce qui ne doit pas se passer pendant ce temps
// (ou avant de lui envoyer le signal que cette attente guette).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace velmora::test {

// Vrai dès que le fil décrit par le dossier `dossier` de /proc dort dans une attente du noyau dont le
// nom contient `attente` ; faux si `abandon()` devient vrai, si le fil n'existe plus ou au bout de 20 s
// (garde-fou).
template <typename F>
bool _attendre_dans(const std::string& dossier, std::string_view attente, F abandon) {
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < fin && !abandon()) {
    std::ifstream w(dossier + "/wchan");
    if (!w) return false;
    std::string ou;
    std::getline(w, ou);
    if (ou.find(attente) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Le fil `tid` du processus de test dans l'attente `attente` (« futex » : verrou, variable de
// condition ; « poll » : poll, ppoll).
template <typename F>
bool attendre_fil_dans(pid_t tid, std::string_view attente, F abandon) {
  return _attendre_dans("/proc/self/task/" + std::to_string(tid), attente, abandon);
}

// Le fil principal du processus `pid` (un enfant) dans l'attente `attente` (« pause »…).
inline bool attendre_processus_dans(pid_t pid, std::string_view attente) {
  return _attendre_dans("/proc/" + std::to_string(pid), attente, [] { return false; });
}

// Vrai dès que le fil `tid` dort sur un futex (verrou, variable de condition) ; voir `attendre_fil_dans`.
template <typename F>
bool attendre_fil_bloque(pid_t tid, F abandon) {
  return attendre_fil_dans(tid, "futex", abandon);
}

}  // namespace velmora::test
