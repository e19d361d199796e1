// Surcoût de run_command face à posix_spawn de la même commande dont la sortie est lue et jetée :
//   run_true   : « true » sans confinement ;
//   run_50mb   : une commande qui imprime 50 Mo, sans confinement ;
//   run_bwrap  : « true » sous bubblewrap, face au même vecteur bwrap lancé nu ;
//   run_memoire: pic de mémoire pour 200 Mo de sortie rapporté au pic pour 2 Mo (mémoire bornée).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commun.hpp"
#include "filesystem/operations/commande.hpp"

extern char** environ;

namespace {

using velmora::operations::OptionsRun;
using velmora::operations::run_command;

// posix_spawn de `argv` dans une nouvelle session, comme toute commande de l'agent (le coût de la
// session est celui du système, pas de l'exécuteur) ; sortie et erreurs vers un tube lu et jeté
// (`tube`) ou vers /dev/null.
void lancer_nu(const std::vector<std::string>& argv, bool tube) {
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  int p[2] = {-1, -1};
  if (tube) {
    if (pipe2(p, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  if (posix_spawnp(&pid, a[0], &fa, &attr, a.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (tube) {
    close(p[1]);
    static char tampon[1 << 16];
    while (read(p[0], tampon, sizeof tampon) > 0) {
    }
    close(p[0]);
  }
  int st = 0;
  waitpid(pid, &st, 0);
}

std::string& espace() {
  static std::string e = [] {
    char modele[] = "/tmp/velmora-bench-XXXXXX";
    if (!mkdtemp(modele)) std::abort();
    return std::string(modele);
  }();
  return e;
}

velmora::json::Valeur lancer(const std::string& ligne, bool bwrap = false) {
  OptionsRun o;
  o.base = espace();
  o.timeout = 600;
  o.sandbox = bwrap;
  if (bwrap) o.sandbox_backend = "bwrap";
  return run_command(ligne, o);
}

// Pic de mémoire résidente (Kio) depuis la dernière remise à zéro.
long pic_kio() {
  std::ifstream f("/proc/self/status");
  std::string l;
  while (std::getline(f, l))
    if (l.rfind("VmHWM:", 0) == 0) return std::atol(l.c_str() + 6);
  return 0;
}
void remettre_pic() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main() {
  namespace b = velmora::bench;
  constexpr int TOURS = 40;

  const std::string vrai = "true";
  const auto m_true = b::medianes_alternees(
      [&] {
        for (int i = 0; i < TOURS; ++i)
          if (lancer(vrai)["exit_code"] != 0) std::abort();
      },
      [&] {
        for (int i = 0; i < TOURS; ++i) lancer_nu({"/bin/sh", "-c", vrai}, true);
      },
      21);
  b::rapporter("run_true", m_true, 1.3);

  const std::string gros = "yes 'ligne de journal ordinaire 0123456789' | head -c 50000000";
  const auto m_gros = b::medianes_alternees(
      [&] {
        if (lancer(gros)["truncated"] != true) std::abort();
      },
      [&] { lancer_nu({"/bin/sh", "-c", gros}, true); }, 15);
  b::rapporter("run_50mb", m_gros, 1.3);

  if (velmora::operations::bwrap_disponible()) {
    const auto plan = velmora::operations::preparer("true", espace(), {.network = true, .backend = "bwrap"});
    const auto m_bwrap = b::medianes_alternees(
        [&] {
          for (int i = 0; i < TOURS / 4; ++i)
            if (lancer(vrai, true)["exit_code"] != 0) std::abort();
        },
        [&] {
          for (int i = 0; i < TOURS / 4; ++i) lancer_nu(plan.args, true);
        },
        21);
    b::rapporter("run_bwrap", m_bwrap, 1.3);
  }

  remettre_pic();
  lancer("head -c 2000000 /dev/urandom | base64");
  const long petit = pic_kio();
  remettre_pic();
  lancer("head -c 150000000 /dev/urandom | base64");
  const long grand = pic_kio();
  b::rapporter("run_memoire", static_cast<double>(grand), static_cast<double>(petit), 1.1);
  std::filesystem::remove_all(espace());
  return 0;
}
