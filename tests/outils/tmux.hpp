// Session tmux de test sur un serveur à elle (socket propre), fermée à la destruction : touches
// envoyées, écran relu, attente bornée d'un texte à l'écran.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "outils/fixtures.hpp"
#include "socle/processus.hpp"

namespace velmora::test {

class SessionTmux {
 public:
  // Lance `bash script` dans une fenêtre de 100 × 45.
  explicit SessionTmux(const fs::path& script) {
    static std::atomic<int> n{0};
    _socket = "velmora-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    tmux({"new-session", "-d", "-x", "100", "-y", "45", "-s", "s", "bash " + script.string()});
  }
  ~SessionTmux() { tmux({"kill-server"}); }
  SessionTmux(const SessionTmux&) = delete;
  SessionTmux& operator=(const SessionTmux&) = delete;

  processus::Resultat tmux(std::vector<std::string> args) const {
    processus::Options o;
    o.argv = {"tmux", "-L", _socket, "-f", "/dev/null"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.delai = std::chrono::seconds(10);
    return processus::executer(o);
  }
  void touches(std::vector<std::string> t) {
    t.insert(t.begin(), {"send-keys", "-t", "s"});
    tmux(t);
  }
  std::string ecran() const { return tmux({"capture-pane", "-p", "-t", "s", "-S", "-200"}).sortie.texte(); }
  // Attend que l'écran contienne `texte` `fois` fois au moins (10 s au plus).
  bool attendre(const std::string& texte, int fois = 1) const {
    for (int i = 0; i < 500; ++i) {
      const std::string e = ecran();
      int vu = 0;
      for (std::size_t p = e.find(texte); p != std::string::npos; p = e.find(texte, p + 1)) ++vu;
      if (vu >= fois) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::string _socket;
};

}  // namespace velmora::test
