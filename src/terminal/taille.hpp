// Taille du terminal (lignes × colonnes) et suivi de ses changements (SIGWINCH).
#pragma once

#include <csignal>
#include <optional>

#include "terminal/reveil.hpp"

namespace velmora::terminal {

struct Taille {
  int lignes = 0;
  int colonnes = 0;

  bool operator==(const Taille&) const = default;
};

// Lit la taille du terminal ouvert sur `fd` (TIOCGWINSZ). Sortie : rien si `fd` n'est pas un
// terminal ; une taille 0×0 est rendue telle quelle (les appelants la traitent).
std::optional<Taille> lire_taille(int fd);

// Tant qu'il vit, un changement de taille réveille `reveil` et `changee()` le dit une fois.
// Exceptions : std::system_error si le gestionnaire ne peut être posé.
class SurveillanceTaille {
 public:
  explicit SurveillanceTaille(const Reveil& reveil) : _signal(SIGWINCH, reveil) {}
  bool changee() noexcept { return _signal.recu(); }

 private:
  SignalVersReveil _signal;
};

}  // namespace velmora::terminal
