// Barre d'outils du bas : une ligne de fragments redemandée à chaque trame, coupée au bord (jamais
// repliée), sur le fond de son style.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "terminal/composant.hpp"
#include "terminal/feuille_styles.hpp"
#include "terminal/fragments.hpp"

namespace velmora::terminal {

class BarreOutils : public Composant {
 public:
  // `contenu` : appelé une fois par trame (par `hauteur_voulue`, dont le dessin qui suit reprend la
  // réponse, ou par `dessiner` seul) ; un saut de ligne dans le contenu ouvre une ligne de plus.
  BarreOutils(std::function<Fragments()> contenu, std::shared_ptr<const FeuilleStyles> feuille,
              std::string style = "class:bottom-toolbar");
  int hauteur_voulue(int largeur) override;
  void dessiner(Grille& grille, const Zone& zone) override;

 private:
  // Demande le contenu et le range par lignes dans `_lignes` (`_nombre` lignes utilisées).
  void _lire();

  std::function<Fragments()> _contenu;
  std::shared_ptr<const FeuilleStyles> _feuille;
  std::string _style;
  std::vector<Fragments> _lignes;  // mémoire gardée d'une trame à l'autre
  std::size_t _nombre = 0;
  bool _lu = false;  // contenu demandé par `hauteur_voulue`, pas encore dessiné
};

}  // namespace velmora::terminal
