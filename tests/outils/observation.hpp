// Observation du processus de test : les processus vivants (ceux dont il est le parent), et l'attente
// bornée d'une condition.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velmora::test {

struct Proc {
  int pid;
  int ppid;
  char etat;
  std::string commande;  // cmdline, arguments séparés par des espaces
};

std::vector<Proc> processus_vivants();
// Enfants du test, zombies compris.
std::vector<Proc> enfants_du_test();
// L'état de `pid` lu dans /proc (R, S, T, Z…), '?' quand il est parti.
char etat_processus(pid_t pid);

// Attend (au plus `delai`) que `condition` devienne vraie ; rend sa dernière valeur.
bool attendre_que(const std::function<bool()>& condition,
                  std::chrono::milliseconds delai = std::chrono::seconds(10));

}  // namespace velmora::test
