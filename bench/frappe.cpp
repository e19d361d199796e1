// Pair : un programme minimal en mode brut qui renvoie chaque octet lu (editeur_essai --echo).
// Nous : l'éditeur de ligne de la boîte à outils (editeur_essai, invite en ligne avec complétion
// pendant la frappe et barre d'aide). Des deux côtés, 2 000 frappes envoyées une à une à travers un
// pseudo-terminal, chacune attendue jusqu'à ce que son écho soit relu ; la ligne est vidée (Ctrl-U)
// toutes les 60 frappes, comme une saisie suivie d'un effacement.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "commun.hpp"

namespace {

constexpr int FRAPPES = 2000;

class Programme {
 public:
  explicit Programme(std::vector<std::string> argv) {
    winsize ws{24, 80, 0, 0};
    _pid = forkpty(&_maitre, nullptr, nullptr, &ws);
    if (_pid < 0) std::abort();
    if (_pid == 0) {
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      execv(a[0], a.data());
      _exit(127);
    }
  }
  ~Programme() {
    kill(_pid, SIGKILL);
    int st;
    waitpid(_pid, &st, 0);
    close(_maitre);
  }
  void envoyer(char c) {
    if (write(_maitre, &c, 1) != 1) std::abort();
  }
  // Lit jusqu'à ce qu'un octet arrive, et jusqu'à `attendu` s'il est donné (10 s au plus).
  void attendre(int attendu) {
    char b[65536];
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      pollfd p{_maitre, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        const ssize_t n = read(_maitre, b, sizeof b);
        if (n <= 0) std::abort();
        if (attendu < 0 || std::string_view(b, static_cast<std::size_t>(n)).find(static_cast<char>(attendu)) !=
                               std::string_view::npos)
          return;
      }
      if (std::chrono::steady_clock::now() > fin) std::abort();
    }
  }
  // Vide ce qui arrive pendant `ms` millisecondes (démarrage).
  void laisser(int ms) {
    char b[65536];
    pollfd p{_maitre, POLLIN, 0};
    while (poll(&p, 1, ms) > 0)
      if (read(_maitre, b, sizeof b) <= 0) return;
  }

 private:
  pid_t _pid = -1;
  int _maitre = -1;
};

// Envoie les frappes [debut, fin) de la suite et rend le temps écoulé.
double taper(Programme& p, int debut, int fin) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = debut; i < fin; ++i) {
    if (i % 60 == 59) {
      p.envoyer('\x15');
      p.attendre(-1);
      continue;
    }
    // Une espace en fin de ligne ne change aucune case (l'éditeur ne déplace que le curseur) : on
    // attend alors le premier octet de la réponse, la lettre elle-même sinon.
    const char c = i % 7 == 6 ? ' ' : static_cast<char>('a' + i % 26);
    p.envoyer(c);
    p.attendre(c == ' ' ? -1 : c);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  // Les deux programmes tournent ensemble ; les 2 000 frappes vont par tranches de 100, en
  // alternance, pour que la charge de la machine pèse autant des deux côtés. Le rapport retenu est la
  // médiane des rapports par tranche.
  constexpr int TRANCHE = 100;
  Programme nous({VELMORA_EDITEUR_ESSAI}), pair({VELMORA_EDITEUR_ESSAI, "--echo"});
  nous.laisser(300);
  pair.laisser(300);
  std::vector<double> rapports;
  double total_nous = 0, total_pair = 0;
  for (int debut = 0; debut < FRAPPES; debut += TRANCHE) {
    const double tp = taper(pair, debut, debut + TRANCHE);
    const double tn = taper(nous, debut, debut + TRANCHE);
    total_pair += tp;
    total_nous += tn;
    rapports.push_back(tn / tp);
  }
  std::sort(rapports.begin(), rapports.end());
  std::printf("frappe : nous %.3f s, pair %.3f s pour %d frappes\n", total_nous, total_pair, FRAPPES);
  velmora::bench::rapporter("frappe", rapports[rapports.size() / 2], 1.0, 1.5);
  return 0;
}
