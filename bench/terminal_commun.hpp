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

#include "terminal/feuille_styles.hpp"
#include "terminal/fragments.hpp"
#include "terminal/grille.hpp"
#include "terminal/style.hpp"

namespace velmora::bench {

// Pseudo-terminal en mode brut : on écrit sur `esclave`, un fil lit et jette tout côté maître, aussi vite
// qu'il le peut, et compte les octets lus.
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
      for (ssize_t n; (n = read(_maitre, b, sizeof b)) > 0;) _lus.fetch_add(static_cast<std::size_t>(n));
    });
  }
  ~TerminalVide() {
    close(_esclave);  // le lecteur voit la fin (EIO) et s'arrête
    _fil.join();
    close(_maitre);
  }
  int esclave() const { return _esclave; }
  std::size_t lus() const { return _lus.load(); }
  // Attend que le lecteur ait reçu `total` octets depuis l'ouverture.
  void attendre_lus(std::size_t total) const {
    while (_lus.load() < total) std::this_thread::yield();
  }

 private:
  int _maitre = -1, _esclave = -1;
  std::atomic<std::size_t> _lus{0};
  std::thread _fil;
};

// `n` lignes de fragments de styles variés (couleurs 24 bits, gras, italique, fond), avec quelques
// lettres accentuées, d'au moins `largeur` colonnes ; `graine` change le texte.
inline std::vector<terminal::Fragments> lignes_stylees(int n, int largeur, int graine = 0) {
  using namespace terminal;
  static const char* const MOTS[] = {"journal ", "réponse ", "outil ", "état ", "fichier.cpp ", "erreur: ", "ok "};
  std::vector<Fragments> lignes;
  for (int y = 0; y < n; ++y) {
    Fragments f;
    int x = 0;
    int k = y + graine;
    while (x < largeur) {
      Style s;
      s.avant = Couleur::rvb(static_cast<std::uint32_t>(0x202020 + (k * 0x1f3d5b) % 0xdfdfdf));
      if (k % 3 == 0) s.attributs |= ATTR_GRAS;
      if (k % 5 == 0) s.attributs |= ATTR_ITALIQUE;
      if (k % 7 == 0) s.fond = Couleur::rvb(0x0a0a0a);
      f.push_back({texte_de_style(s), MOTS[k % 7]});
      x += largeur_fragments({f.back()});
      ++k;
    }
    lignes.push_back(std::move(f));
  }
  return lignes;
}

// Trame 200×60 faite des lignes de `lignes_stylees`.
inline terminal::Grille trame_stylee(int graine) {
  using namespace terminal;
  Grille g(200, 60);
  const FeuilleStyles feuille;
  const auto lignes = lignes_stylees(60, 200, graine);
  for (int y = 0; y < 60; ++y) g.ecrire_fragments(0, y, lignes[static_cast<std::size_t>(y)], feuille);
  return g;
}

}  // namespace velmora::bench
