/*
 * Draws a bottom bar whose fragments are asked for again at each frame and split into lines at
 * line breaks. The height request normally comes first: it reads the content, and the drawing that
 * follows reuses those lines through `_lu`, then lowers the flag so the next frame reads anew.
 * Called alone, the drawing reads the content itself.
 */
#include "terminal/barre_outils.hpp"

namespace velmora::terminal {

BarreOutils::BarreOutils(std::function<Fragments()> contenu, std::shared_ptr<const FeuilleStyles> feuille,
                         std::string style)
    : _contenu(std::move(contenu)), _feuille(std::move(feuille)), _style(std::move(style)) {
  if (!_feuille) _feuille = std::make_shared<FeuilleStyles>();
}

void BarreOutils::_lire() {
  _nombre = 0;
  if (!_contenu) return;
  Fragments f = _contenu();
  // Découpe sur les « \n », dans les lignes de la trame précédente (textes et vecteurs resservent).
  auto ligne = [&]() -> Fragments& {
    // Growing the vector may move its lines, so `courante` must be taken again from each call.
    if (_nombre == _lignes.size()) _lignes.emplace_back();
    Fragments& l = _lignes[_nombre++];
    l.clear();
    return l;
  };
  // Opened before any fragment, so empty content still counts as one line.
  Fragments* courante = &ligne();
  for (Fragment& fr : f) {
    std::size_t debut = 0;
    for (;;) {
      const std::size_t saut = fr.texte.find('\n', debut);
      const std::size_t fin = saut == std::string::npos ? fr.texte.size() : saut;
      if (fin > debut) {
        if (debut == 0 && saut == std::string::npos) {
          courante->push_back(std::move(fr));
          break;
        }
        courante->push_back(Fragment{fr.style, fr.texte.substr(debut, fin - debut)});
      }
      if (saut == std::string::npos) break;
      courante = &ligne();
      debut = saut + 1;
    }
  }
}

int BarreOutils::hauteur_voulue(int) {
  // `_lu` stays false here: drawing then paints just the background.
  if (!_contenu) return 1;
  _lire();
  _lu = true;
  return static_cast<int>(_nombre);
}

void BarreOutils::dessiner(Grille& g, const Zone& z) {
  g.remplir(z, _feuille->resoudre(_style));
  if (!_lu) _lire();
  _lu = false;
  for (int k = 0; k < z.hauteur && k < static_cast<int>(_nombre); ++k)
    g.ecrire_fragments(z.x, z.y + k, _lignes[static_cast<std::size_t>(k)], *_feuille, z.x + z.largeur, _style);
}

}  // namespace velmora::terminal
