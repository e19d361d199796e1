// Lecture d'une ligne hors du mode canonique du terminal, à la manière de celui-ci mais sans sa limite
// de longueur : `EditionLigne` fait des octets lus la ligne tapée (touches d'effacement, d'effacement de
// la ligne et du mot prises des attributs du terminal, Entrée, fin de l'entrée sur une ligne vide) ;
// `EchoLigne` calcule ce qu'il faut écrire pour montrer cette ligne après son invite, la changer,
// l'effacer ou la redessiner. Rien n'est lu ni écrit ici.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <termios.h>

namespace velmora::terminal {

// Les caractères UTF-8 d'une frappe reçue octet par octet (un caractère peut être coupé entre deux
// lectures) : le seul décodeur de ce qui est tapé. Mêmes règles que `texte::lire_point` : une suite
// invalide devient un U+FFFD par plus longue partie valide, l'octet qui la coupe est lu à son tour.
class Utf8Frappe {
 public:
  // Ajoute à `sortie` (en UTF-8) les caractères que `c` finit ; rien tant qu'un caractère est commencé.
  void recevoir(unsigned char c, std::string& sortie);
  // Vrai quand un caractère est commencé.
  bool en_cours() const { return _restants > 0; }
  void vider() { _restants = 0; _lus.clear(); }

 private:
  std::string _lus;        // octets du caractère commencé
  int _restants = 0;       // octets de suite attendus
  unsigned char _bas = 0x80, _haut = 0xBF;  // bornes du prochain octet de suite
};

// Les touches d'édition d'une ligne ; 0 : touche absente.
struct TouchesLigne {
  unsigned char effacer = 0x7F;      // un caractère
  unsigned char tuer = 0x15;         // toute la ligne
  unsigned char effacer_mot = 0x17;  // le mot avant le curseur (délimité par des blancs)
  unsigned char fin = 0x04;          // fin de l'entrée, sur une ligne vide

  // Les touches VERASE, VKILL, VWERASE et VEOF de `attributs` (une touche désactivée vaut 0).
  static TouchesLigne depuis(const termios& attributs);
};

// La ligne en cours de frappe, curseur toujours en fin. Octets reçus, dans l'ordre :
// - Entrée (LF ou CR) finit la ligne ; la touche de fin sur une ligne vide finit l'entrée, ailleurs
//   elle est sans effet ;
// - la touche d'effacement (et aussi DEL et Ctrl-H) efface la dernière grappe, celle de la ligne la
//   vide, celle du mot efface les blancs de fin puis le mot qui les précède ;
// - les séquences des touches spéciales (« ESC [ … final », « ESC O final ») et ESC seul sont
//   avalées (et l'octet nul) ; les autres caractères de contrôle sont gardés ;
// - un caractère UTF-8 peut être coupé entre deux réceptions ; une suite invalide devient U+FFFD.
class EditionLigne {
 public:
  enum class Issue { aucune, ligne, fin_entree };

  explicit EditionLigne(TouchesLigne touches = {}) : _touches(touches) {}
  void definir_touches(TouchesLigne touches) { _touches = touches; }
  // Échap gardé comme un caractère de contrôle de la ligne, sans avaler de séquence (mode canonique).
  void garder_echap(bool garder) { _garder_echap = garder; }

  // Reçoit `octets` jusqu'à la première fin de ligne ou fin de l'entrée, comprise ; `consommes`
  // reçoit le nombre d'octets pris. Après `ligne`, la ligne finie est dans `texte()` jusqu'à `prendre`.
  Issue recevoir(std::string_view octets, std::size_t& consommes);
  // La touche de fin reçue sans son octet (une lecture vide du mode canonique) : `fin_entree` sur une
  // ligne vide, sinon rien.
  Issue fin();

  const std::string& texte() const { return _ligne; }
  // La ligne (finie ou en cours), retirée : l'édition repart d'une ligne vide.
  std::string prendre();
  // Oublie la ligne en cours, le début de caractère et la séquence en cours.
  void vider();

 private:
  enum class Sequence : unsigned char { aucune, echap, parametres };

  // Traite un octet hors séquence et hors UTF-8 ; vrai quand il finit la ligne ou l'entrée (`issue`).
  bool _octet(unsigned char c, Issue& issue);

  TouchesLigne _touches;
  std::string _ligne;
  Utf8Frappe _utf8;
  Sequence _sequence = Sequence::aucune;
  bool _ligne_finie = false;
  bool _garder_echap = false;
};

// Écho d'une ligne après son invite, écrite à partir de la première colonne d'une rangée : la place de
// chaque caractère est celle que le terminal lui donne (largeurs de `largeur.hpp`, passage à la rangée
// suivante quand un caractère ne tient plus, tabulation jusqu'au prochain multiple de huit, montrée
// en espaces, autre caractère de contrôle montré sous sa forme visible, « ^G »). Le curseur est suivi,
// toujours après le dernier caractère montré.
class EchoLigne {
 public:
  // `colonnes` : largeur du terminal (80 quand elle est inconnue).
  EchoLigne(std::string invite, int colonnes);

  // Nouvelle largeur : la place du curseur est recalculée pour `texte` montré (le terminal a remis ses
  // rangées à la nouvelle largeur).
  void colonnes(int n, std::string_view texte);
  // L'invite puis `texte`, le curseur étant en première colonne.
  std::string dessiner(std::string_view texte);
  // Ce qui fait passer l'écran de `ancien` (montré) à `nouveau` : la fin ajoutée ; ou, après un
  // effacement (ou quand l'ajout prolonge la dernière grappe), retour au début de la dernière grappe
  // commune, effacement jusqu'à la fin de l'écran, puis le reste. Une place en attente du passage à la
  // rangée suivante ne se rejoint pas : la grappe qui la précède est réécrite, et le curseur y reste en
  // attente comme après la frappe (Entrée n'y laisse pas de rangée vide).
  std::string changer(std::string_view ancien, std::string_view nouveau);
  // Efface l'invite et le texte : curseur au début de la rangée de l'invite, écran effacé dessous.
  std::string effacer();

 private:
  struct Position {
    int rangee = 0;   // depuis la rangée de l'invite
    int colonne = 0;  // `_colonnes` : en attente du passage à la rangée suivante
  };
  // Avance `p` sur `texte`, écrit à partir de `p` ; ajoute à `sortie` les octets à écrire quand elle
  // est donnée. `jusqua` : s'arrête à la dernière frontière de grappe qui n'en dépasse pas l'octet.
  std::size_t _avancer(Position& p, std::string_view texte, std::string* sortie,
                       std::size_t jusqua = std::string::npos) const;
  // Déplace le curseur suivi vers `cible` (une place déjà montrée) ; ajoute les octets à `sortie`.
  void _aller(Position cible, std::string& sortie);
  // Vrai quand ce qui est ajouté à `ancien` pour faire `nouveau` prolonge sa dernière grappe (une
  // marque, un liant) : le terminal la mesure alors entière, et elle doit être réécrite.
  static bool _grappe_prolongee(std::string_view ancien, std::string_view nouveau);

  std::string _invite;
  int _colonnes;
  Position _curseur;
};

}  // namespace velmora::terminal
