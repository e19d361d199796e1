// Barre d'outils du bas : une ligne de fragments redemandée à chaque dessin, coupée au bord (jamais
// repliée), sur le fond de son style.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "terminal/composant.hpp"
#include "terminal/feuille_styles.hpp"
#include "terminal/fragments.hpp"

namespace velmora::terminal {

class BarreOutils : public Composant {
 public:
  // `contenu` : appelé à chaque dessin ; un saut de ligne dans le contenu ouvre une ligne de plus.
  BarreOutils(std::function<Fragments()> contenu, std::shared_ptr<const FeuilleStyles> feuille,
              std::string style = "class:bottom-toolbar");
  int hauteur_voulue(int largeur) override;
  void dessiner(Grille& grille, const Zone& zone) override;

 private:
  std::function<Fragments()> _contenu;
  std::shared_ptr<const FeuilleStyles> _feuille;
  std::string _style;
};

}  // namespace velmora::terminal
