// Peintre : compare la trame nouvelle à celle que le terminal montre et produit les seuls octets qui
// changent l'écran (déplacements du curseur, écarts de style SGR, grappes), dans un tampon unique que
// l'appelant écrit en une fois. Deux modes : plein écran (positions absolues, écran alternatif tenu
// par l'appelant) et en ligne (zone de lignes sous le curseur, déplacements relatifs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "terminal/grille.hpp"

namespace velmora::terminal {

class Peintre {
 public:
  enum class Mode { plein_ecran, en_ligne };

  explicit Peintre(Mode mode = Mode::plein_ecran);

  // Ajoute à `sortie` les octets qui font passer le terminal de la trame précédente à `trame`.
  // N'ajoute rien quand rien ne change. Une taille différente de la précédente (redimensionnement)
  // repeint tout après effacement. Une trame 0×0 n'écrit rien.
  void peindre(const Grille& trame, std::string& sortie);

  // La prochaine trame sera repeinte entièrement (écran dérangé, retour de suspension…).
  void invalider();

  // Mode en ligne : efface les lignes de la zone et laisse le curseur à son début, pour que
  // l'appelant écrive au-dessus ; la prochaine trame recommence une zone là où sera le curseur.
  // Mode plein écran : efface l'écran et invalide.
  void effacer(std::string& sortie);

  // Mode en ligne : quitte la zone en laissant la dernière trame à l'écran, curseur au début de la
  // ligne qui suit, style remis et curseur montré. La prochaine trame ouvre une nouvelle zone.
  void terminer(std::string& sortie);

  // Nombre de cases écrites par le dernier `peindre` (mesure).
  std::size_t cases_ecrites() const { return _cases_ecrites; }

 private:
  void _aller(int x, int y, std::string& s);
  void _style(const Style& st, std::string& s);
  // Écrit dans `sortie` (assez de place pour une séquence SGR) l'écart du style courant du terminal
  // à `st`, et le retient. Sortie : la fin de ce qui est écrit.
  char* _style_code(const Style& st, char* sortie);

  void _ecrire_case(const Grille& g, int x, int y, std::string& s);
  // Repeinture entière : écrit les cases [x, fin) de la ligne `y` (de cases `n`), le curseur étant
  // déjà en (x, y), en un seul ajout à `s` hors grappes longues ou incertaines.
  void _peindre_ligne(const Grille& g, const Cellule* n, int x, int fin, int y, std::string& s);
  void _repartir(std::string& s);

  // Étapes d'une trame. Masque le curseur (une fois par trame) avant la première écriture.
  void _masquer(std::string& s);
  // Suit la taille de la trame : vrai si elle est à repeindre entière (écran ou zone effacé).
  bool _suivre_taille(int L, int H, std::string& s);
  // Mode en ligne : réserve sous la zone les lignes qui lui manquent pour `H` lignes.
  void _reserver_zone(int H, std::string& s);
  // Repeinture entière de la ligne `y`.
  void _repeindre_ligne(const Grille& trame, int y, std::string& s);
  // Écrit les seules cases changées de la ligne `y` (marquées puis écrites).
  void _mettre_a_jour_ligne(const Grille& trame, int y, std::string& s);
  // Marque dans `_sale` les cases à écrire de la ligne `y` ; plage [x0, x1) qui les contient (vide
  // si aucune).
  void _marquer_changees(const Grille& trame, int y, int& x0, int& x1);
  // Écrit les cases marquées de [x0, x1) de la ligne `y`.
  void _ecrire_marquees(const Grille& trame, int y, int x0, int x1, std::string& s);
  // Curseur de la trame : placé, montré ou masqué.
  void _placer_curseur(const Grille& trame, std::string& s);
  // Style du terminal remis à zéro (rien s'il l'est déjà).
  void _remettre_style(std::string& s);

  Mode _mode;
  Grille _precedente;      // ce que le terminal montre (cases hors trame : blanches)
  // Pour chaque ligne de `_precedente`, la version de la ligne de trame qu'elle reproduit (0 :
  // inconnue) : une ligne de trame de même version n'est pas comparée.
  std::vector<std::uint64_t> _versions;
  int _largeur_voulue = 0, _hauteur_voulue = 0;  // taille de la repeinture entière en cours
  std::vector<int> _sale;                // cases à écrire de la ligne en cours (int : pas d'alias)
  bool _valide = false;    // `_precedente` reflète l'écran
  int _hauteur_zone = 0;   // en ligne : lignes réservées sous l'origine
  int _cx = -1, _cy = 0;   // position connue du curseur (-1 : colonne, ou ligne en plein écran, inconnue)
  Style _sgr;              // style courant du terminal
  bool _sgr_connu = false;
  int _visible = -1;       // curseur visible : -1 inconnu, 0 non, 1 oui
  std::size_t _debut_trame = 0;  // début dans la sortie des octets de la trame en cours
  bool _masque = false;    // curseur déjà masqué pour la trame en cours
  std::size_t _cases_ecrites = 0;
  // Écarts de style déjà écrits (de tel style à tel autre), table à accès direct de deux places par
  // entrée (cases voisines).
  struct Ecart {
    Style de, vers;
    std::uint8_t longueur = 0;  // 0 : vide
    char octets[55] = {};
  };
  static constexpr unsigned BITS_ECARTS = 9;
  std::vector<Ecart> _ecarts = std::vector<Ecart>(std::size_t{1} << BITS_ECARTS);
  std::vector<char> _brut;  // octets d'une ligne de la repeinture entière, écrits sans appel
  char* _style_code_calcule(const Style& st, char* sortie);
  // Écart absent de la table : calculé, retenu en première place de l'entrée `e` s'il y tient (l'écart
  // qui l'occupait passe en seconde), et écrit.
  [[gnu::noinline]] char* _style_code_retenu(const Style& st, Ecart& e, char* sortie);
};

}  // namespace velmora::terminal
