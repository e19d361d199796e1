/*
 * Drives a program under test in a real tmux: script_lancement builds the shell script, the
 * constructor runs it in a detached session, and the other methods send keys or read the pane back
 * as text. Every command goes through tmux(), which names the private socket and waits 10 s at
 * most. Key sends do not wait for a reaction, so a test calls attendre before it reads rows.
 */
#include "outils/tmux.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "socle/texte.hpp"

namespace velmora::test {

SessionTmux::SessionTmux(const std::filesystem::path& script, int colonnes, int lignes,
                         const std::vector<std::vector<std::string>>& options) {
  // Process id plus counter keep two sessions, in one test run or in parallel ones, off the same
  // server.
  static std::atomic<int> n{0};
  _socket = "velmora-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
  tmux({"new-session", "-d", "-x", std::to_string(colonnes), "-y", std::to_string(lignes), "-s",
        "s", "bash " + script.string()});
  for (const auto& o : options) tmux(o);
}

SessionTmux::~SessionTmux() { tmux({"kill-server"}); }

processus::Resultat SessionTmux::tmux(std::vector<std::string> args) const {
  processus::Options o;
  o.argv = {"tmux", "-L", _socket, "-f", "/dev/null"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.delai = std::chrono::seconds(10);
  return processus::executer(o);
}

void SessionTmux::touches(std::vector<std::string> t) const {
  t.insert(t.begin(), {"send-keys", "-t", "s"});
  tmux(t);
}

void SessionTmux::litteral(const std::string& octets) const { tmux({"send-keys", "-t", "s", "-l", octets}); }

std::string SessionTmux::ecran(int historique) const {
  if (historique > 0)
    return tmux({"capture-pane", "-p", "-t", "s", "-S", "-" + std::to_string(historique)}).sortie.texte();
  return tmux({"capture-pane", "-p", "-t", "s"}).sortie.texte();
}

bool SessionTmux::attendre(const std::string& texte, int fois) const {
  for (int i = 0; i < 500; ++i) {
    const std::string e = ecran(200);
    int vu = 0;
    // Resuming at p + 1 counts overlapping matches: "aa" is seen twice in "aaa".
    for (std::size_t p = e.find(texte); p != std::string::npos; p = e.find(texte, p + 1)) ++vu;
    if (vu >= fois) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int SessionTmux::rangee(const std::string& texte, bool derniere) const {
  const auto lignes = texte::decouper(ecran(), "\n");
  int trouvee = -1;
  for (std::size_t i = 0; i < lignes.size(); ++i)
    if (lignes[i].find(texte) != std::string::npos) {
      trouvee = static_cast<int>(i);
      if (!derniere) break;
    }
  return trouvee;
}

std::string script_lancement(const std::filesystem::path& dossier, const processus::Environnement& env,
                             const std::string& programme) {
  std::string script = "cd '" + dossier.string() + "'\n";
  for (const auto& [k, v] : env)
    if (k.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos)
      script += "export " + k + "='" + v + "'\n";
  // The status must be echoed straight after the program, before stty overwrites `$?`; the final
  // sleep keeps the pane alive so its screen can still be captured.
  return script + "stty -a > stty-avant\n'" + programme +
         "'\necho \"statut=$?\"\nstty -a > stty-apres\necho FIN-DU-TEST\nsleep 60\n";
}

}  // namespace velmora::test
