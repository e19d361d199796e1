// Une requête unique de bout en bout : `velmora --plain "bonjour"` dans un espace temporaire, face au
// pair `curl` qui poste le même corps de requête (celui que velmora a envoyé) au même faux serveur
// Ollama, qui répond aussitôt ; les deux sont des programmes lancés et attendus dans la même exécution.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "commun.hpp"
#include "fakes/serveur_http.hpp"
#include "outils/fixtures.hpp"
#include "pair_curl.hpp"
#include "socle/processus.hpp"

// Times whole program runs: both commands go through the same launcher, with the same environment
// and working directory, so process start and exit count on each side. A first, untimed run makes
// the server record a request, whose body is saved to a file for curl to post during the
// alternating runs.
extern char** environ;

namespace {

// Blocks until the child ends and aborts on a failed spawn, a signal or a nonzero exit, so a
// failed run never yields a duration. The argv pointers borrow from `args`, which must outlive the
// spawn.
void lancer(const std::vector<std::string>& args, const std::string& dossier, char** env) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dossier.c_str());
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int st = 0;
  if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) std::abort();
}

}  // namespace

int main() {
  velmora::bench::exiger_programme("oneshot", VELMORA_BINAIRE);
  using namespace velmora;
  test::FauxServeurHttp serveur;
  serveur.repondre("POST", "/api/chat",
                   test::ReponseScriptee::json(
                       R"({"model": "m", "done": true, "message": {"role": "assistant", "content": "Bonjour !"}})"));
  test::DossierTemp home("velmora-home");
  test::EspaceTemp espace;
  espace.ecrire("README.md", "# Projet\n");

  processus::Environnement e = processus::environnement_courant();
  // Prefix test: `rfind(p, 0)` matches only at position 0. This purge must precede the assignments
  // below, or it would erase OLLAMA_HOST and VELMORA_SANDBOX again.
  for (auto it = e.begin(); it != e.end();)
    it = it->first.rfind("VELMORA_", 0) == 0 || it->first.rfind("OLLAMA_", 0) == 0 ? e.erase(it) : std::next(it);
  e["HOME"] = home.chemin().string();
  e["OLLAMA_HOST"] = serveur.url();
  e["VELMORA_SANDBOX"] = "0";
  std::vector<std::string> textes;
  for (const auto& [k, v] : e) textes.push_back(k + "=" + v);
  // Pointers are taken only once `textes` is complete, since a later push_back could reallocate it
  // and leave them dangling.
  std::vector<char*> env;
  for (std::string& t : textes) env.push_back(t.data());
  env.push_back(nullptr);

  const std::string dossier = espace.racine().string();
  const std::vector<std::string> velmora = {VELMORA_BINAIRE, "--plain", "bonjour"};
  lancer(velmora, dossier, env.data());
  const std::optional<test::RequeteRecue> requete = serveur.derniere();
  if (!requete) std::abort();
  const std::string corps = (home.chemin() / "corps.json").string();
  test::ecrire_fichier(corps, requete->corps);
  // `--data-binary` posts the file's bytes unchanged, whereas plain `-d` would strip newlines.
  const std::vector<std::string> pair = {"curl", "-s", "-o", "/dev/null", "-H", "Content-Type: application/json",
                                         "--data-binary", "@" + corps, serveur.url("/api/chat")};
  const auto mesure = bench::medianes_alternees([&] { lancer(velmora, dossier, env.data()); },
                                                     [&] { lancer(pair, dossier, env.data()); });
  bench::rapporter("oneshot", mesure, 3.0);
  return 0;
}
