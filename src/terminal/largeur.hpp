// Largeur d'affichage et grappes de graphèmes (utf8proc), forme visible des caractères de contrôle.
// Une seule mesure sert à la grille, à l'éditeur et au menu : ce que l'un compte, l'autre le dessine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::terminal {

// Largeur d'un point de code seul : 0 (combinant, sans chasse), 1 ou 2 (large). Un caractère pour
// lequel utf8proc ne donne rien de positif compte 1, sauf les marques sans chasse (0). Les caractères
// de contrôle ne passent pas par ici : voir `forme_visible`.
int largeur_point(char32_t cp);

// Vrai pour C0 (sauf rien), DEL et C1 : ces caractères ne sont jamais écrits tels quels.
bool est_controle(char32_t cp);

// Forme visible d'un caractère de contrôle : « ^A » pour 0x01, « ^[ » pour ESC, « ^? » pour DEL,
// « <9b> » pour un C1. Texte vide pour un caractère qui n'est pas de contrôle.
std::string forme_visible(char32_t cp);

// Une grappe de graphèmes : ce qu'une case (ou deux) de l'écran montre.
struct Grappe {
  std::string_view octets;  // dans le texte d'origine
  char32_t premier = 0;     // premier point de code (U+FFFD pour une suite invalide)
  int largeur = 0;          // 0, 1 ou 2 ; un contrôle compte la largeur de sa forme visible
  bool controle = false;    // grappe d'un seul caractère de contrôle
  // Les terminaux divergent sur sa largeur : grappe avec un liant ZWJ, un modificateur de teinte, un
  // sélecteur de variante ou un drapeau, ou large seulement par sa suite.
  bool incertaine = false;
};

// Lit la grappe qui commence à l'octet `i` de `texte` et place `i` après elle. Une suite UTF-8
// invalide forme une grappe à elle seule (U+FFFD, largeur 1). Un contrôle est toujours seul.
// Entrées : `i` < taille de `texte`.
Grappe grappe_suivante(std::string_view texte, std::size_t& i);

// Début de la grappe qui finit à l'octet `i` (0 si `i` vaut 0). Suppose que `i` est une frontière.
std::size_t frontiere_precedente(std::string_view texte, std::size_t i);
// Fin de la grappe qui commence à l'octet `i` (taille du texte si `i` est à la fin).
std::size_t frontiere_suivante(std::string_view texte, std::size_t i);

// Largeur d'affichage d'un texte UTF-8, grappe par grappe (contrôles comptés sous leur forme visible).
int largeur_texte(std::string_view texte);

// Le plus long début de `texte` (coupé entre deux grappes) qui tient dans `largeur_max` colonnes.
// Sortie : nombre d'octets gardés ; `largeur_gardee` reçoit sa largeur.
std::size_t couper_a_largeur(std::string_view texte, int largeur_max, int& largeur_gardee);

}  // namespace velmora::terminal
