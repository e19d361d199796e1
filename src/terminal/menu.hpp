// Menu de complétion flottant : éléments en plusieurs colonnes (rangés colonne par colonne, avec la
// description de l'élément choisi sur une ligne dessous), ou en une colonne avec une colonne de
// descriptions et une barre de défilement. Classes de style : completion-menu.completion[.current],
// completion-menu.meta.completion[.current], completion-menu.multi-column-meta, scrollbar.*.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "terminal/completion.hpp"
#include "terminal/composant.hpp"
#include "terminal/feuille_styles.hpp"

namespace velmora::terminal {

class Menu : public Composant {
 public:
  struct Options {
    bool multi_colonnes = true;
    int lignes_max = 8;            // lignes d'éléments au plus
    int largeur_colonne_max = 30;  // plusieurs colonnes : largeur d'une colonne au plus
    int largeur_meta_max = 40;     // une colonne : largeur de la colonne des descriptions au plus
  };

  // `choisir` : appelé pour un clic sur un élément, avec son indice.
  Menu(std::shared_ptr<EtatCompletion> etat, std::shared_ptr<const FeuilleStyles> feuille, Options options,
       std::function<void(std::size_t)> choisir = {});

  // Largeur et hauteur voulues pour un écran de `largeur` colonnes ; 0×0 quand l'état est fermé.
  std::pair<int, int> taille(int largeur_ecran) const;
  int hauteur_voulue(int largeur) override { return taille(largeur).second; }
  void dessiner(Grille& grille, const Zone& zone) override;
  bool souris(const Souris& s) override;

  // Éléments par colonne au dernier dessin (pour Gauche/Droite en plusieurs colonnes ; 0 en une colonne).
  int lignes_par_colonne() const { return _options.multi_colonnes ? _lignes : 0; }

  // Zone du menu posé près de l'ancre (le curseur de la saisie) : dessous s'il tient, sinon dessus,
  // sinon du côté le plus grand (hauteur réduite) ; décalé à gauche pour tenir dans l'écran.
  std::optional<Zone> placer(int ancre_x, int ancre_y, const Zone& ecran) const;

 private:
  struct Mesures {
    int colonne = 0;   // largeur d'une colonne (plusieurs colonnes) ou de l'affichage (une colonne)
    int meta = 0;      // largeur de la colonne des descriptions (une colonne)
    int lignes = 0;    // lignes d'éléments
    int meta_max = 0;  // plus grande largeur de description
    bool a_meta = false;
  };
  Mesures _mesurer(int largeur_ecran) const;
  void _dessiner_multi(Grille& g, const Zone& z, const Mesures& m);
  void _dessiner_simple(Grille& g, const Zone& z, const Mesures& m);

  std::shared_ptr<EtatCompletion> _etat;
  std::shared_ptr<const FeuilleStyles> _feuille;
  Options _options;
  std::function<void(std::size_t)> _choisir;
  // Dernier dessin : première colonne ou ligne montrée, lignes par colonne, largeur de colonne.
  int _premier = 0;
  int _lignes = 0;
  int _colonne = 0;
};

}  // namespace velmora::terminal
