#include "terminal/barre_outils.hpp"

namespace velmora::terminal {

BarreOutils::BarreOutils(std::function<Fragments()> contenu, std::shared_ptr<const FeuilleStyles> feuille,
                         std::string style)
    : _contenu(std::move(contenu)), _feuille(std::move(feuille)), _style(std::move(style)) {
  if (!_feuille) _feuille = std::make_shared<FeuilleStyles>();
}

int BarreOutils::hauteur_voulue(int) {
  return _contenu ? static_cast<int>(lignes_fragments(_contenu()).size()) : 1;
}

void BarreOutils::dessiner(Grille& g, const Zone& z) {
  g.remplir(z, _feuille->resoudre(_style));
  if (!_contenu) return;
  const auto lignes = lignes_fragments(_contenu());
  for (int k = 0; k < z.hauteur && k < static_cast<int>(lignes.size()); ++k)
    g.ecrire_fragments(z.x, z.y + k, lignes[static_cast<std::size_t>(k)], *_feuille, z.x + z.largeur, _style);
}

}  // namespace velmora::terminal
