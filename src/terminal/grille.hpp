// Grille de cases stylées : la trame que les composants dessinent et que le peintre envoie.
// Règles des caractères larges : jamais de demi-glyphe ; un large qui ne tient pas avant le bord de
// la zone laisse une case blanche ; écrire sur une moitié d'un large efface l'autre moitié.
// Chaque ligne porte une version, changée seulement quand une de ses cases change vraiment : une
// trame composée par-dessus la précédente (`ouvrir_trame`, `fermer_trame`) ne change la version que
// des lignes qu'elle change, et le peintre saute les autres sans les comparer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/cellule.hpp"
#include "terminal/fragments.hpp"

namespace velmora::terminal {

class FeuilleStyles;

// Rectangle de la grille (colonnes x, lignes y, depuis 0).
struct Zone {
  int x = 0, y = 0, largeur = 0, hauteur = 0;
  bool contient(int px, int py) const { return px >= x && py >= y && px < x + largeur && py < y + hauteur; }
  bool vide() const { return largeur <= 0 || hauteur <= 0; }
  bool operator==(const Zone&) const = default;
};

// Vrai si les deux cases ont les mêmes octets (comparaison en mots, sans appel).
inline bool meme_octets(const Cellule& a, const Cellule& b) {
  std::uint64_t a0, a1, b0, b1;
  std::uint32_t a2, b2;
  std::memcpy(&a0, &a, 8);
  std::memcpy(&a1, reinterpret_cast<const char*>(&a) + 8, 8);
  std::memcpy(&a2, reinterpret_cast<const char*>(&a) + 16, 4);
  std::memcpy(&b0, &b, 8);
  std::memcpy(&b1, reinterpret_cast<const char*>(&b) + 8, 8);
  std::memcpy(&b2, reinterpret_cast<const char*>(&b) + 16, 4);
  return ((a0 ^ b0) | (a1 ^ b1) | (a2 ^ b2)) == 0;
}

class Grille {
 public:
  Grille() = default;
  // Tailles négatives ramenées à 0 ; une grille 0×0 est valide (rien ne s'y écrit).
  Grille(int largeur, int hauteur);

  int largeur() const { return _largeur; }
  int hauteur() const { return _hauteur; }
  Zone zone() const { return {0, 0, _largeur, _hauteur}; }

  // Change la taille et vide tout (à taille égale, la mémoire des cases resservit).
  void redimensionner(int largeur, int hauteur);

  // Compose une nouvelle trame par-dessus la précédente, avec le même résultat que si la grille
  // avait été effacée à l'ouverture : à `fermer_trame`, les cases que rien n'a écrites depuis
  // deviennent blanches, du style du dernier `remplir` ou `styler` qui les couvre (sinon du style
  // par défaut). Entre les deux, une case non écrite peut encore montrer l'ancienne trame : rien ne
  // doit lire la grille avant la fermeture. Le curseur est caché en (0, 0) à l'ouverture.
  void ouvrir_trame();
  void fermer_trame();

  // Version de la ligne `y` : une valeur neuve (jamais donnée, dans aucune grille) à chaque
  // changement réel de ses cases. Deux lignes de même version montrent la même chose (la copie
  // d'une grille garde ses versions).
  std::uint64_t version_ligne(int y) const { return _versions[static_cast<std::size_t>(y)]; }
  // Toutes les cases blanches du style donné ; curseur caché en (0, 0).
  void effacer(const Style& style = {});
  // Cases de `zone` (coupée à la grille) blanches du style donné.
  void remplir(const Zone& zone, const Style& style);

  // Écrit `texte` à partir de (x, y), coupé avant la colonne `x_max` (-1 : bord de la grille) ; les
  // contrôles sont écrits sous forme visible, une tabulation avance à la prochaine colonne multiple de
  // 8, un saut de ligne arrête l'écriture. Sortie : la colonne après le dernier caractère écrit.
  int ecrire(int x, int y, std::string_view texte, const Style& style, int x_max = -1);
  // Écrit des fragments, chacun résolu par `feuille` (précédé de `style_base`). Même sortie.
  int ecrire_fragments(int x, int y, const Fragments& f, const FeuilleStyles& feuille, int x_max = -1,
                       std::string_view style_base = {});
  // Change le style des cases de `zone` sans toucher à leur texte (surlignage).
  void styler(const Zone& zone, const Style& style);

  const Cellule& cellule(int x, int y) const { return _cases[static_cast<std::size_t>(y) * _largeur + x]; }
  // Texte de la grappe d'une case (vide pour la moitié droite d'un large).
  std::string grappe(const Cellule& c) const;
  // Ajoute à `sortie` l'UTF-8 de la grappe (rien pour une moitié droite).
  void ajouter_grappe(const Cellule& c, std::string& sortie) const;
  // Texte d'une ligne (moitiés droites sautées), blancs de fin compris.
  std::string texte_ligne(int y) const;

  // Curseur de la trame.
  void placer_curseur(int x, int y, bool visible = true);
  int curseur_x() const { return _cx; }
  int curseur_y() const { return _cy; }
  bool curseur_visible() const { return _curseur_visible; }

  // --- Pour le peintre --------------------------------------------------
  const Cellule* ligne(int y) const { return &_cases[static_cast<std::size_t>(y) * _largeur]; }
  bool ligne_a_longues(int y) const { return _longues_ligne[static_cast<std::size_t>(y)] != 0; }
  // Vrai si les cases `a` (de cette grille) et `b` (de `autre`) montrent la même chose.
  bool meme_case(const Cellule& a, const Grille& autre, const Cellule& b) const {
    if (a.longue() && b.longue()) return _meme_longue(a, autre, b);
    return meme_octets(a, b);
  }
  // Vrai si la ligne `y` est la même dans les deux grilles (mêmes dimensions requises).
  bool meme_ligne(int y, const Grille& autre) const;
  // Recopie la ligne `y` de `source` (même largeur requise), avec sa version.
  void copier_ligne(int y, const Grille& source);
  std::size_t nombre_longues() const { return _longues.size(); }

 private:
  bool _meme_longue(const Cellule& a, const Grille& autre, const Cellule& b) const;
  // Les écritures qui suivent rendent vrai quand une case a changé ; l'appelant public donne alors
  // une version neuve à la ligne (`_changee`).
  bool _poser(int x, int y, const Cellule& c);
  bool _blanchir(int x, int y);
  // Pose `c` en `d` si elle en diffère.
  static bool _changer(Cellule& d, const Cellule& c) {
    if (meme_octets(d, c)) return false;
    d = c;
    return true;
  }
  void _changee(int y);
  // Avant d'écrire des cases simples sur [x0, x1) de la ligne `y` : les moitiés de larges coupées
  // par les bords de la plage sont blanchies.
  bool _ouvrir_plage(int x0, int x1, int y);
  Cellule _cellule_grappe(std::string_view octets, char32_t premier, int largeur, bool incertaine, const Style& s,
                          int y, const Cellule& actuelle);

  // Trame ouverte : cases [x0, x1) de la ligne `y` écrites.
  void _marquer(int x0, int x1, int y);
  bool _ecrite(int x, int y) const {
    const std::size_t i = static_cast<std::size_t>(y) * _mots + static_cast<std::size_t>(x) / 64;
    return (_ecrites[i] >> (x % 64)) & 1;
  }
  // Largeur de la case (x, y) pour les règles des larges : une case que la trame ouverte n'a pas
  // écrite est un blanc (ses anciennes moitiés ne touchent pas à ses voisines).
  int _largeur_vue(int x, int y) const {
    return _trame && !_ecrite(x, y) ? 1 : _cases[static_cast<std::size_t>(y) * _largeur + x].largeur;
  }
  // Trame ouverte : indice du fond `style` (FOND_PLEIN si la table est pleine).
  static constexpr std::uint8_t FOND_PLEIN = 0xFF;
  std::uint8_t _fond(const Style& style);
  // Trame ouverte : cases [x0, x1) de la ligne `y` blanches du style donné, tout de suite pour
  // celles déjà écrites, à la fermeture pour les autres.
  bool _remplir_ligne(int x0, int x1, int y, const Style& style);
  void _compacter_longues();

  int _largeur = 0;
  int _hauteur = 0;
  std::vector<Cellule> _cases;
  std::vector<std::uint64_t> _versions;
  std::vector<std::uint8_t> _longues_ligne;
  std::string _style_compose;  // « base style » des fragments, gardé d'un appel à l'autre
  std::vector<std::string> _longues;
  int _cx = 0, _cy = 0;
  bool _curseur_visible = false;
  // Trame ouverte : cases écrites depuis l'ouverture (un bit par case, `_mots` mots par ligne) et,
  // pour les autres, le fond qu'elles prendront à la fermeture (indice dans `_styles_fond`).
  bool _trame = false;
  int _mots = 0;
  std::vector<std::uint64_t> _ecrites;
  std::vector<std::uint8_t> _fonds;
  std::vector<Style> _styles_fond;
};

}  // namespace velmora::terminal
