// Surcoût d'un lancement avec capture (executer de /bin/true) face à posix_spawn de /bin/true seul.
#include <spawn.h>
#include <sys/wait.h>

#include "commun.hpp"
#include "socle/processus.hpp"

// Times batches of 200 launches of /bin/true, one side through executer and the other through bare
// posix_spawn plus waitpid, alternated so both meet similar machine load, then reports the medians
// against 1.3. A launch that fails aborts the measurement.
extern char** environ;

int main() {
  constexpr int TOURS = 200;
  const auto mesure = velmora::bench::medianes_alternees([] {
    velmora::processus::Options o;
    o.argv = {"/bin/true"};
    for (int i = 0; i < TOURS; ++i) {
      auto r = velmora::processus::executer(o);
      if (r.code != 0) std::abort();
    }
  }, [] {
    char prog[] = "/bin/true";
    char* argv[] = {prog, nullptr};
    for (int i = 0; i < TOURS; ++i) {
      pid_t pid = -1;
      if (posix_spawn(&pid, prog, nullptr, nullptr, argv, environ) != 0) std::abort();
      int st = 0;
      waitpid(pid, &st, 0);
    }
  }, 15);
  velmora::bench::rapporter("spawn_capture", mesure, 1.3);
  return 0;
}
