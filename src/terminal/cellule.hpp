// Une case de l'écran : une grappe, son style et sa largeur. Structure sans remplissage, comparable
// octet à octet (la grille compare ses lignes avec memcmp).
#pragma once

#include <cstdint>

#include "terminal/style.hpp"

namespace velmora::terminal {

struct Cellule {
  // Drapeaux.
  static constexpr std::uint8_t LONGUE = 1;      // `point` est un indice dans la table des grappes longues
  static constexpr std::uint8_t INCERTAINE = 2;  // largeur incertaine (ZWJ, teinte, variante, drapeau)

  char32_t point = U' ';      // la grappe quand elle tient en un point de code (sinon indice, voir LONGUE)
  Style style;
  std::uint8_t largeur = 1;   // 1 ou 2 ; 0 pour la moitié droite d'un caractère large
  std::uint8_t drapeaux = 0;
  std::uint16_t _reserve = 0;

  bool suite() const { return largeur == 0; }
  bool longue() const { return (drapeaux & LONGUE) != 0; }
};

static_assert(sizeof(Cellule) == 20, "Cellule doit rester sans remplissage");

}  // namespace velmora::terminal
