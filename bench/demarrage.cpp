// Démarrage du programme : `velmora --version` lancé et attendu, face au pair `/bin/true` lancé et
// attendu de la même façon (posix_spawn, sorties vers /dev/null, waitpid) dans la même exécution.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "commun.hpp"
#include "pair_curl.hpp"

extern char** environ;

namespace {

void lancer(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int st = 0;
  if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) std::abort();
}

}  // namespace

int main() {
  velmora::bench::exiger_programme("demarrage", VELMORA_BINAIRE);
  constexpr int TOURS = 50;
  const std::vector<std::string> velmora = {VELMORA_BINAIRE, "--version"};
  const std::vector<std::string> pair = {"/bin/true"};
  const auto mesure = velmora::bench::medianes_alternees(
      [&] {
        for (int i = 0; i < TOURS; ++i) lancer(velmora);
      },
      [&] {
        for (int i = 0; i < TOURS; ++i) lancer(pair);
      });
  velmora::bench::rapporter("demarrage", mesure, 4.0);
  return 0;
}
