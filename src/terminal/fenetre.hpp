// Fenêtre défilante : montre des lignes de contenu (fragments) à partir d'une première ligne, avec
// une marge droite (barre de défilement par défaut) et des crochets de souris en coordonnées du
// contenu.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "terminal/composant.hpp"
#include "terminal/feuille_styles.hpp"
#include "terminal/fragments.hpp"

namespace velmora::terminal {

// Contenu d'une fenêtre pour une taille donnée : un nombre de lignes et un lecteur de ligne, appelé
// seulement pour les lignes montrées.
struct Contenu {
  int lignes = 0;
  std::function<Fragments(int ligne)> lire;
};

// Ce que la marge sait de la fenêtre au moment du dessin.
struct InfoFenetre {
  int hauteur_contenu = 0;
  int hauteur_fenetre = 0;
  int debut = 0;  // première ligne du contenu montrée
};

// Marge : une liste de lignes de fragments (au plus `hauteur`), dessinées dans `largeur` colonnes.
using Marge = std::function<std::vector<Fragments>(const InfoFenetre& info, int largeur, int hauteur)>;

// Barre de défilement : rail « class:scrollbar.background » et curseur « class:scrollbar.button »
// dont la taille et la place reflètent la part montrée et `debut` ; vide quand tout tient.
std::vector<Fragments> barre_defilement(const InfoFenetre& info, int largeur, int hauteur);

class Fenetre : public Composant {
 public:
  struct Options {
    // Contenu pour (largeur utile, hauteur) ; appelé à chaque dessin.
    std::function<Contenu(int largeur, int hauteur)> contenu;
    // Première ligne montrée, demandée après le contenu à chaque dessin ; absente : défilement
    // interne (`defiler`), borné au contenu.
    std::function<int()> defilement;
    // Marge droite (absente : aucune) et sa largeur.
    Marge marge_droite;
    int largeur_marge = 1;
    // Souris dans la zone du contenu : l'événement porte la ligne du contenu en `y` et la colonne
    // dans la ligne en `x` (au-delà de la largeur du contenu : sur la marge). Vrai : pris.
    std::function<bool(const Souris&)> souris;
    // Style de fond de la fenêtre et hauteur voulue (absente : 1).
    std::string style;
    std::function<int(int largeur)> hauteur;
  };

  Fenetre(Options options, std::shared_ptr<const FeuilleStyles> feuille);

  int hauteur_voulue(int largeur) override { return _options.hauteur ? _options.hauteur(largeur) : 1; }
  void dessiner(Grille& grille, const Zone& zone) override;
  bool souris(const Souris& s) override;

  // Défilement interne (sans fournisseur) : `delta` > 0 descend dans le contenu.
  void defiler(int delta);
  const InfoFenetre& info() const { return _info; }

 private:
  Options _options;
  std::shared_ptr<const FeuilleStyles> _feuille;
  InfoFenetre _info;
  int _debut = 0;
  Zone _zone;
  int _largeur_contenu = 0;
};

}  // namespace velmora::terminal
