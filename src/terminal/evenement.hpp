// Événements d'entrée du terminal : touches, souris, collage, changement de taille.
// Le décodeur les produit à partir des octets lus ; la boucle d'application y ajoute les redimensionnements.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace velmora::terminal {

// Modificateurs, combinables par « | » ; mêmes valeurs que le codage xterm (paramètre = 1 + somme).
inline constexpr std::uint8_t MOD_AUCUN = 0;
inline constexpr std::uint8_t MOD_MAJ = 1;
inline constexpr std::uint8_t MOD_ALT = 2;
inline constexpr std::uint8_t MOD_CTRL = 4;
inline constexpr std::uint8_t MOD_META = 8;

enum class CodeTouche : std::uint8_t {
  Caractere,  // caractère imprimable (ou lettre tapée avec Ctrl/Alt) : voir `Touche::texte`
  Entree,
  Tabulation,  // Maj-Tab arrive comme Tabulation avec MOD_MAJ
  Retour,      // touche d'effacement arrière (0x7f ou 0x08)
  Echap,
  Haut,
  Bas,
  Gauche,
  Droite,
  Debut,
  Fin,
  PagePrecedente,
  PageSuivante,
  Inserer,
  Supprimer,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
};

// Une touche. Pour `Caractere`, `texte` tient le caractère en UTF-8 (un point de code) : « é », « A » ;
// une lettre tapée avec Ctrl arrive en minuscule avec MOD_CTRL (Ctrl-A : texte « a »), Ctrl-Espace
// comme une espace avec MOD_CTRL, Alt-x (Échap puis x) comme « x » avec MOD_ALT. Pour les autres codes,
// `texte` est vide.
struct Touche {
  CodeTouche code = CodeTouche::Caractere;
  std::uint8_t modificateurs = MOD_AUCUN;
  std::string texte;

  bool operator==(const Touche&) const = default;
};

// Fabrique une touche spéciale (sans texte).
inline Touche touche(CodeTouche code, std::uint8_t modificateurs = MOD_AUCUN) {
  return Touche{code, modificateurs, {}};
}
// Fabrique une touche de caractère.
inline Touche caractere(std::string texte, std::uint8_t modificateurs = MOD_AUCUN) {
  return Touche{CodeTouche::Caractere, modificateurs, std::move(texte)};
}
// Ctrl + lettre minuscule (« ctrl('c') » pour Ctrl-C).
inline Touche ctrl(char lettre) { return Touche{CodeTouche::Caractere, MOD_CTRL, std::string(1, lettre)}; }

enum class BoutonSouris : std::uint8_t {
  Gauche,
  Milieu,
  Droit,
  Aucun,        // mouvement sans bouton
  MoletteHaut,
  MoletteBas,
  MoletteGauche,
  MoletteDroite,
  Autre,        // boutons 8 à 11
};

enum class ActionSouris : std::uint8_t {
  Appui,
  Glisse,      // mouvement bouton tenu
  Relache,
  Molette,     // un cran de molette (pas de relâchement)
  Mouvement,   // mouvement sans bouton (jamais demandé, décodé quand même)
};

// Un rapport de souris ; `x` (colonne) et `y` (ligne) comptent depuis 0 en haut à gauche.
struct Souris {
  BoutonSouris bouton = BoutonSouris::Gauche;
  ActionSouris action = ActionSouris::Appui;
  int x = 0;
  int y = 0;
  std::uint8_t modificateurs = MOD_AUCUN;

  bool operator==(const Souris&) const = default;
};

// Un collage reçu d'un bloc (mode de collage encadré) ; les fins de ligne « \r\n » et « \r » y sont
// ramenées à « \n ». Le texte est de l'UTF-8 réparé (une suite invalide devient U+FFFD).
struct Collage {
  std::string texte;

  bool operator==(const Collage&) const = default;
};

// Le terminal a changé de taille (produit par la boucle, pas par le décodeur).
struct Redimension {
  int lignes = 0;
  int colonnes = 0;

  bool operator==(const Redimension&) const = default;
};

using Evenement = std::variant<Touche, Souris, Collage, Redimension>;

}  // namespace velmora::terminal
