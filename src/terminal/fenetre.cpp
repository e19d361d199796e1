/*
 * Builds a proportional scrollbar and paints a scrolled slice of content beside an optional right
 * margin. A draw asks for the content first, then bounds the first visible line by its length,
 * then hands both to the margin. Later scrolling and mouse calls rely on the sizes and start line
 * kept from that draw.
 */
#include "terminal/fenetre.hpp"

#include <algorithm>

namespace velmora::terminal {

std::vector<Fragments> barre_defilement(const InfoFenetre& info, int largeur, int hauteur) {
  std::vector<Fragments> lignes;
  const std::string plein(static_cast<std::size_t>(std::max(0, largeur)), ' ');
  if (hauteur <= 0) return lignes;
  if (info.hauteur_contenu <= info.hauteur_fenetre || info.hauteur_fenetre <= 0) {
    lignes.assign(static_cast<std::size_t>(hauteur), Fragments{{"", plein}});
    return lignes;
  }
  const double part = static_cast<double>(info.hauteur_fenetre) / info.hauteur_contenu;
  // Rounded to nearest but at least one row, so the button stays visible for very long content:
  // 100 lines, a window of 20 and height 20 give 4 rows, leaving 16 of travel.
  const int taille = std::clamp(static_cast<int>(part * hauteur + 0.5), 1, hauteur);
  const int course = hauteur - taille;
  const int max_debut = info.hauteur_contenu - info.hauteur_fenetre;
  const int debut = std::clamp(info.debut, 0, max_debut);
  // Scales the start line to the travel, so the last one puts the button flush with the bottom:
  // here 40 of 80 gives row 8, and 80 gives row 16.
  const int haut = max_debut > 0 ? static_cast<int>(static_cast<double>(debut) * course / max_debut + 0.5) : 0;
  for (int y = 0; y < hauteur; ++y) {
    const bool bouton = y >= haut && y < haut + taille;
    lignes.push_back({{bouton ? "class:scrollbar.button" : "class:scrollbar.background", plein}});
  }
  return lignes;
}

Fenetre::Fenetre(Options options, std::shared_ptr<const FeuilleStyles> feuille)
    : _options(std::move(options)), _feuille(std::move(feuille)) {
  if (!_feuille) _feuille = std::make_shared<FeuilleStyles>();
}

void Fenetre::defiler(int delta) {
  // Bounds come from the last draw; before the first one they are zero, so the start line stays at
  // 0.
  const int max_debut = std::max(0, _info.hauteur_contenu - _info.hauteur_fenetre);
  _debut = std::clamp(_debut + delta, 0, max_debut);
}

void Fenetre::dessiner(Grille& grille, const Zone& zone) {
  _zone = zone;
  const Style fond = _feuille->resoudre(_options.style);
  grille.remplir(zone, fond);
  const int marge = _options.marge_droite ? std::clamp(_options.largeur_marge, 0, zone.largeur) : 0;
  _largeur_contenu = zone.largeur - marge;
  Contenu c = _options.contenu ? _options.contenu(_largeur_contenu, zone.hauteur) : Contenu{};
  c.lignes = std::max(0, c.lignes);
  _info.hauteur_contenu = c.lignes;
  _info.hauteur_fenetre = zone.hauteur;
  // Content that has shrunk pulls the start line back, so a window it can fill shows no blank
  // rows.
  const int max_debut = std::max(0, c.lignes - zone.hauteur);
  if (_options.defilement)
    _debut = std::clamp(_options.defilement(), 0, max_debut);
  else
    _debut = std::clamp(_debut, 0, max_debut);
  _info.debut = _debut;
  for (int y = 0; y < zone.hauteur && _debut + y < c.lignes; ++y) {
    if (!c.lire) break;
    grille.ecrire_fragments(zone.x, zone.y + y, c.lire(_debut + y), *_feuille, zone.x + _largeur_contenu,
                            _options.style);
  }
  if (marge > 0) {
    const auto lignes = _options.marge_droite(_info, marge, zone.hauteur);
    for (int y = 0; y < zone.hauteur && y < static_cast<int>(lignes.size()); ++y)
      grille.ecrire_fragments(zone.x + _largeur_contenu, zone.y + y, lignes[static_cast<std::size_t>(y)], *_feuille,
                              zone.x + zone.largeur);
  }
}

bool Fenetre::souris(const Souris& s) {
  if (!_options.souris) return false;
  Souris c = s;
  c.y = s.y + _debut;
  return _options.souris(c);
}

}  // namespace velmora::terminal
