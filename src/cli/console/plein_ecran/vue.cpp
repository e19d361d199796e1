/*
 * Keeps the journal window within its n folded lines and decides when it sticks to the end.
 * Scrolling and drawing both hold debut between 0 and the start of the last page, and resume
 * following there. Scrolling relies on the stored hauteur_vue, drawing on the height passed in.
 */
#include "cli/console/plein_ecran/vue.hpp"

#include <algorithm>
#include <string>

namespace velmora::console::plein {

bool Vue::decale(std::size_t n) const {
  return !suivre.load() && static_cast<long>(n) > std::max(1, hauteur_vue);
}

void Vue::defiler(long delta, std::size_t n_) {
  const long n = static_cast<long>(n_);
  const long h = std::max(1, hauteur_vue);
  if (n <= h) {
    suivre = true;
    debut = 0;
    return;
  }
  const long max_debut = n - h;
  // While following, debut may lag behind added lines, so the move starts from the end: n=100,
  // h=20, delta=3 gives 77.
  const long base = suivre.load() ? max_debut : debut;
  debut = static_cast<int>(std::min(max_debut, std::max(0L, base - delta)));
  suivre = debut >= max_debut;
}

void Vue::page(bool vers_haut, std::size_t n) {
  const long pas = std::max(1, hauteur_vue - 1);
  defiler(vers_haut ? pas : -pas, n);
}

int Vue::debut_pour(std::size_t n_, int h) {
  const long n = static_cast<long>(n_);
  h = std::max(1, h);
  const long max_debut = std::max(0L, n - h);
  if (suivre.load()) {
    debut = static_cast<int>(max_debut);
  } else {
    // Pulls back a debut left out of range by a shorter journal or a taller window.
    debut = static_cast<int>(std::min(std::max(0L, static_cast<long>(debut)), max_debut));
    if (debut >= max_debut) suivre = true;
  }
  return debut;
}

terminal::Fragments _saut(const Vue& vue, std::size_t n) {
  const long h = std::max(1, vue.hauteur_vue);
  const long premier = vue.debut;
  // premier is zero-based, so premier + h is already the one-based number of the last row.
  const long dernier = std::min(static_cast<long>(n), premier + h);
  return {{"class:bar-key", "  ↓ "},
          {"class:bar-dim", std::to_string(premier + 1) + "–" + std::to_string(dernier) + " / " + std::to_string(n) +
                                "   ·   "},
          {"class:bar-key", "PgDn"},
          {"class:bar-dim", " ou molette pour revenir en bas"}};
}

}  // namespace velmora::console::plein
