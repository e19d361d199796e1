// Pair : un programme minimal en mode brut (editeur_essai --echo) qui lit l'entrée et réécrit chaque
// octet lu, une lecture et une écriture par frappe, rien d'autre.
// Nous : l'éditeur de ligne de la boîte à outils (editeur_essai, invite en ligne avec complétion
// pendant la frappe et barre d'aide), tel qu'un utilisateur le lance. Des deux côtés, des frappes
// envoyées une à une à travers un pseudo-terminal, chacune attendue jusqu'à ce que sa réponse soit
// relue en entier : l'octet renvoyé chez le pair, la trame complète chez nous (jusqu'à la fin de la
// mise à jour synchronisée qui clôt chaque trame). La ligne est vidée (Ctrl-U) toutes les 60 frappes,
// comme une saisie suivie d'un effacement.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commun.hpp"
#include "terminal/sequences.hpp"

namespace {

constexpr int FRAPPES = 4000;
constexpr int TRANCHE = 50;

class Programme {
 public:
  // `fin_trame` : ce qui clôt la réponse à une frappe (vide : la frappe elle-même, renvoyée telle quelle).
  Programme(std::vector<std::string> argv, std::string fin_trame) : _fin_trame(std::move(fin_trame)) {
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

  // Temps de processeur du programme (premier champ de schedstat, en ns) depuis son lancement.
  double processeur_ns() const {
    char chemin[64];
    std::snprintf(chemin, sizeof chemin, "/proc/%d/schedstat", _pid);
    unsigned long long ns = 0;
    if (FILE* f = std::fopen(chemin, "r")) {
      if (std::fscanf(f, "%llu", &ns) != 1) ns = 0;
      std::fclose(f);
    }
    return static_cast<double>(ns);
  }
  long frappes() const { return _frappes; }

  // Envoie une frappe et lit jusqu'à la fin de sa réponse (10 s au plus).
  void frapper(char c) {
    ++_frappes;
    if (write(_maitre, &c, 1) != 1) std::abort();
    const std::string_view fin = _fin_trame.empty() ? std::string_view(&c, 1) : std::string_view(_fin_trame);
    _vu.clear();
    char b[65536];
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      pollfd p{_maitre, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        const ssize_t n = read(_maitre, b, sizeof b);
        if (n <= 0) std::abort();
        // La fin peut tomber à cheval sur deux lectures : on garde la queue de la précédente.
        _vu.append(b, static_cast<std::size_t>(n));
        if (_vu.find(fin) != std::string::npos) return;
        if (_vu.size() > fin.size()) _vu.erase(0, _vu.size() - fin.size());
      }
      if (std::chrono::steady_clock::now() > limite) std::abort();
    }
  }
  // Vide ce qui arrive pendant `ms` millisecondes (démarrage).
  void laisser(int ms) {
    char b[65536];
    pollfd p{_maitre, POLLIN, 0};
    while (poll(&p, 1, ms) > 0)
      if (read(_maitre, b, sizeof b) <= 0) return;
  }
  // Tape la tranche suivante de la suite de frappes.
  void taper_tranche() {
    for (int k = 0; k < TRANCHE; ++k, ++_rang) {
      if (_rang % 60 == 59) {
        frapper('\x15');
        continue;
      }
      frapper(_rang % 7 == 6 ? ' ' : static_cast<char>('a' + _rang % 26));
    }
  }

 private:
  pid_t _pid = -1;
  int _maitre = -1;
  std::string _fin_trame;
  std::string _vu;
  int _rang = 0;
  long _frappes = 0;
};

}  // namespace

int main() {
  // Les deux programmes tournent ensemble ; les frappes vont par tranches de 50, en alternance, pour
  // que la charge de la machine pèse autant des deux côtés : une tranche d'échauffement de chaque
  // côté, puis 4 000 frappes mesurées chacun ; le rapport est la médiane des rapports des tranches.
  // Le réveil du pseudo-terminal pèse dans chaque frappe : le temps de processeur des deux programmes,
  // lu à la fin, montre le travail propre de chacun.
  velmora::bench::exiger_programme("frappe", VELMORA_EDITEUR_ESSAI);
  Programme nous({VELMORA_EDITEUR_ESSAI}, std::string(velmora::terminal::sequences::SYNCHRO_FIN));
  Programme pair({VELMORA_EDITEUR_ESSAI, "--echo"}, "");
  nous.laisser(300);
  pair.laisser(300);
  const double processeur_nous = nous.processeur_ns(), processeur_pair = pair.processeur_ns();
  const auto mesure = velmora::bench::medianes_alternees([&] { nous.taper_tranche(); },
                                                           [&] { pair.taper_tranche(); }, FRAPPES / TRANCHE);
  std::printf("frappe : nous %.1f µs, pair %.1f µs par frappe (médianes des tranches de %d)\n",
              mesure.nous * 1e6 / TRANCHE, mesure.pair * 1e6 / TRANCHE, TRANCHE);
  velmora::bench::rapporter("frappe", mesure, 1.5);
  // Frappes d'échauffement comprises ; le démarrage est ôté.
  std::printf("frappe processeur par frappe : nous %.1f µs, pair %.1f µs\n",
              (nous.processeur_ns() - processeur_nous) / 1e3 / static_cast<double>(nous.frappes()),
              (pair.processeur_ns() - processeur_pair) / 1e3 / static_cast<double>(pair.frappes()));
  return 0;
}
