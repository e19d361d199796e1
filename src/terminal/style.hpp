// Styles : couleurs, attributs et lecture des textes de style (« #ff6b1a bold », « bg:#0a0a0a »,
// « class:bar-dim »). Un style résolu tient en 12 octets et se compare octet à octet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::terminal {

// Couleur codée sur 32 bits : genre dans l'octet haut, valeur dessous (RVB 0xRRGGBB ou indice 0–255).
struct Couleur {
  static constexpr std::uint32_t DEFAUT = 0;
  static constexpr std::uint32_t PALETTE = 1u << 24;
  static constexpr std::uint32_t RVB = 2u << 24;

  std::uint32_t code = DEFAUT;

  static constexpr Couleur rvb(std::uint32_t rrggbb) { return {RVB | (rrggbb & 0xFFFFFF)}; }
  static constexpr Couleur palette(std::uint8_t n) { return {PALETTE | n}; }
  constexpr bool defaut() const { return code == DEFAUT; }
  constexpr bool est_rvb() const { return (code & 0xFF000000u) == RVB; }
  constexpr bool est_palette() const { return (code & 0xFF000000u) == PALETTE; }
  constexpr std::uint32_t valeur() const { return code & 0xFFFFFF; }
  bool operator==(const Couleur&) const = default;
};

// Attributs, combinables par « | ».
enum Attribut : std::uint16_t {
  ATTR_GRAS = 1 << 0,
  ATTR_PALE = 1 << 1,
  ATTR_ITALIQUE = 1 << 2,
  ATTR_SOULIGNE = 1 << 3,
  ATTR_CLIGNOTANT = 1 << 4,
  ATTR_INVERSE = 1 << 5,
  ATTR_CACHE = 1 << 6,
  ATTR_BARRE = 1 << 7,
};

// Style résolu : ce qu'une case de l'écran porte.
struct Style {
  Couleur avant;
  Couleur fond;
  std::uint16_t attributs = 0;
  std::uint16_t _reserve = 0;  // garde la structure sans octet de remplissage indéterminé
  bool operator==(const Style&) const = default;
  bool a(std::uint16_t attribut) const { return (attributs & attribut) != 0; }
};

// Style partiel : ce qu'un texte de style ou une règle pose, le reste étant hérité.
struct StylePartiel {
  std::optional<Couleur> avant;
  std::optional<Couleur> fond;
  std::uint16_t poses = 0;    // attributs dont la valeur est donnée
  std::uint16_t valeurs = 0;  // leur valeur (sous-ensemble de `poses`)

  // Applique ce partiel sur `s`.
  void appliquer(Style& s) const;
  bool vide() const { return !avant && !fond && poses == 0; }
};

// Un texte de style découpé : références de classes (dans l'ordre) et partiels en ligne.
// Mots reconnus, séparés par des blancs (les inconnus sont ignorés) :
//   #rrggbb, #rgb, fg:<couleur>        couleur du texte
//   bg:<couleur>                         couleur du fond
//   ansiblack … ansiwhite, ansibrightblack … ansibrightwhite, palette:N, default   couleurs
//   bold italic underline blink reverse hidden strike dim, et leurs négations nobold, noitalic…
//   class:a,b                            classes de la feuille de styles (« a.b » vaut aussi « a »)
struct MorceauStyle {
  std::vector<std::string> classes;  // non vide : références de classes
  StylePartiel partiel;              // sinon : partiel en ligne
};
std::vector<MorceauStyle> lire_style(std::string_view texte);

// Partiel seul d'un texte de style sans classe (les « class: » sont ignorées).
StylePartiel lire_partiel(std::string_view texte);

// Texte de style qui redonne `s` (« #ff6b1a bg:#0a0a0a bold ») ; vide pour le style par défaut.
std::string texte_de_style(const Style& s);

// Lit une couleur (« #ff6b1a », « #f60 », « ansired », « palette:200 », « default »).
std::optional<Couleur> lire_couleur(std::string_view mot);

}  // namespace velmora::terminal
