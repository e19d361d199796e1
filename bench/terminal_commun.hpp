// Outils des mesures du rendu : un pseudo-terminal dont un fil vide l'autre côté, et des trames
// 200×60 de cases stylées.
#pragma once

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>
#include <string>
#include <thread>

#include "terminal/grille.hpp"

namespace velmora::bench {

// Pseudo-terminal en mode brut : on écrit sur `esclave`, un fil lit et jette tout côté maître.
class TerminalVide {
 public:
  TerminalVide() {
    winsize ws{60, 200, 0, 0};
    if (openpty(&_maitre, &_esclave, nullptr, nullptr, &ws) != 0) std::abort();
    termios t{};
    tcgetattr(_esclave, &t);
    cfmakeraw(&t);
    tcsetattr(_esclave, TCSANOW, &t);
    _fil = std::thread([this] {
      char b[65536];
      while (read(_maitre, b, sizeof b) > 0) {
      }
    });
  }
  ~TerminalVide() {
    close(_esclave);  // le lecteur voit la fin (EIO) et s'arrête
    _fil.join();
    close(_maitre);
  }
  int esclave() const { return _esclave; }

 private:
  int _maitre = -1, _esclave = -1;
  std::thread _fil;
};

// Trame 200×60 : chaque ligne faite de segments de styles variés (couleurs 24 bits, gras, italique,
// fond), avec quelques lettres accentuées ; `graine` change le texte.
inline terminal::Grille trame_stylee(int graine) {
  using namespace terminal;
  Grille g(200, 60);
  static const char* const MOTS[] = {"journal ", "réponse ", "outil ", "état ", "fichier.cpp ", "erreur: ", "ok "};
  for (int y = 0; y < 60; ++y) {
    int x = 0;
    int k = y + graine;
    while (x < 200) {
      Style s;
      s.avant = Couleur::rvb(static_cast<std::uint32_t>(0x202020 + (k * 0x1f3d5b) % 0xdfdfdf));
      if (k % 3 == 0) s.attributs |= ATTR_GRAS;
      if (k % 5 == 0) s.attributs |= ATTR_ITALIQUE;
      if (k % 7 == 0) s.fond = Couleur::rvb(0x0a0a0a);
      x = g.ecrire(x, y, MOTS[k % 7], s);
      ++k;
    }
  }
  return g;
}

}  // namespace velmora::bench
