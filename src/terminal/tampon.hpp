// Tampon de saisie : le texte (UTF-8, sauts de ligne possibles après un collage) et le curseur,
// toujours sur une frontière de grappe, avec les opérations d'édition. Aucun terminal ici.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::terminal {

class Tampon {
 public:
  const std::string& texte() const { return _texte; }
  // Position du curseur en octets dans `texte()`.
  std::size_t curseur() const { return _curseur; }
  std::string_view texte_avant_curseur() const { return std::string_view(_texte).substr(0, _curseur); }

  // Remplace tout le texte ; curseur en fin (ou à `curseur`, ramené sur une frontière).
  void definir(std::string texte, std::size_t curseur = std::string::npos);
  void vider() { definir({}); }
  // Insère au curseur et avance le curseur après l'insertion.
  void inserer(std::string_view texte);
  // Place le curseur (ramené à la frontière de grappe qui précède).
  void placer(std::size_t curseur);

  // Édition ; sortie : vrai si le texte ou le curseur a changé.
  bool effacer_arriere();     // Retour arrière : la grappe avant le curseur
  bool effacer_avant();       // Suppr : la grappe après le curseur
  bool gauche();
  bool droite();
  bool debut_ligne();         // Ctrl-A (ligne logique)
  bool fin_ligne();           // Ctrl-E
  bool tuer_fin_ligne();      // Ctrl-K : jusqu'à la fin de ligne (en fin de ligne : le saut)
  bool tuer_debut_ligne();    // Ctrl-U : depuis le début de ligne
  bool tuer_mot_arriere();    // Ctrl-W : le mot (délimité par des blancs) avant le curseur
  bool mot_arriere();         // Alt-B : début du mot précédent (lettres, chiffres, « _ »)
  bool mot_avant();           // Alt-F : fin du mot suivant
  // Ligne logique au-dessus / au-dessous, même colonne d'affichage si possible ; faux sur la
  // première / dernière ligne (rien ne bouge).
  bool ligne_dessus();
  bool ligne_dessous();

  // Ligne logique du curseur (depuis 0) et nombre de lignes.
  int ligne_curseur() const;
  int nombre_lignes() const;

  // Compteur des changements du texte (pour les caches des appelants).
  std::uint64_t version() const { return _version; }

  // Appelé après chaque changement du texte (pas d'un simple déplacement).
  void sur_changement(std::function<void(Tampon&)> rappel) { _rappels.push_back(std::move(rappel)); }

 private:
  void _changer(std::string texte, std::size_t curseur);
  std::size_t _debut_ligne(std::size_t p) const;
  std::size_t _fin_ligne(std::size_t p) const;

  std::string _texte;
  std::size_t _curseur = 0;
  std::vector<std::function<void(Tampon&)>> _rappels;
  bool _dans_rappel = false;
  std::uint64_t _version = 0;
};

}  // namespace velmora::terminal
