/*
 * Shares the lines of a zone among stacked rows and sends mouse events to whatever was drawn under
 * the pointer. In a Pile, measuring picks the rows to show and their constraints, repartir turns
 * those into heights, and drawing stacks the rows and records their zones by row index. A
 * Superposition draws its body, then its floating elements clipped to the screen. In both classes
 * the mouse relies on the zones of the last drawing, so an event that comes before any drawing
 * finds no row or floating element.
 */
#include "terminal/disposition.hpp"

#include <algorithm>

namespace velmora::terminal {

std::vector<int> repartir(const std::vector<Hauteur>& c, int total) {
  std::vector<int> h;
  repartir(c, total, h);
  return h;
}

void repartir(const std::vector<Hauteur>& c, int total, std::vector<int>& h) {
  const std::size_t n = c.size();
  h.assign(n, 0);
  total = std::max(0, total);
  long long somme = 0;
  for (std::size_t i = 0; i < n; ++i) {
    h[i] = std::max(0, c[i].min);
    somme += h[i];
  }
  // The minimums do not fit. With minimums 2, 3 (weighted) and 2 for 3 lines, the excess is 4: the
  // weighted row gives its 3, then the top row gives 1, which leaves 1, 0 and 2.
  if (somme > total) {
    long long exces = somme - total;
    for (std::size_t i = 0; i < n && exces > 0; ++i) {
      if (c[i].poids <= 0) continue;
      const int pris = static_cast<int>(std::min<long long>(h[i], exces));
      h[i] -= pris;
      exces -= pris;
    }
    for (std::size_t i = 0; i < n && exces > 0; ++i) {
      const int pris = static_cast<int>(std::min<long long>(h[i], exces));
      h[i] -= pris;
      exces -= pris;
    }
    return;
  }
  int reste = total - static_cast<int>(somme);
  // The minimum wins over a smaller maximum: a row already above its maximum gets no more lines
  // here but loses none.
  auto plafond = [&](std::size_t i) { return std::max(h[i], std::min(c[i].max, std::max(c[i].preferee, c[i].min))); };
  // Vers les hauteurs préférées, une ligne à tour de rôle.
  for (bool avance = true; reste > 0 && avance;) {
    avance = false;
    for (std::size_t i = 0; i < n && reste > 0; ++i) {
      if (h[i] < plafond(i)) {
        ++h[i];
        --reste;
        avance = true;
      }
    }
  }
  // Puis aux rangées pondérées, au prorata du poids (la plus en retard d'abord).
  while (reste > 0) {
    std::size_t meilleur = n;
    double retard = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (c[i].poids <= 0 || h[i] >= c[i].max) continue;
      // The ratio counts the whole height, minimum included. Weights 1 and 2 starting at 1 line
      // each, with 3 lines left, end at 2 and 3; on a tie the strict comparison favours the upper
      // row.
      const double r = static_cast<double>(h[i]) / c[i].poids;
      if (meilleur == n || r < retard) {
        meilleur = i;
        retard = r;
      }
    }
    // Every weighted row is at its maximum, or there is none: the lines left stay unassigned and
    // the heights add up to less than the total.
    if (meilleur == n) break;
    ++h[meilleur];
    --reste;
  }
}

Hauteur Pile::_contrainte(Rangee& r, int largeur) {
  if (r.hauteur) return r.hauteur(largeur);
  const int v = std::max(0, r.composant->hauteur_voulue(largeur));
  return {v, v, v, 0};
}

// Both lists advance together: entry k of the constraints belongs to the row whose index is entry
// k of _montrees.
void Pile::_mesurer(int largeur) {
  _montrees.clear();
  _contraintes.clear();
  for (std::size_t i = 0; i < _rangees.size(); ++i) {
    if (_rangees[i].condition && !_rangees[i].condition()) continue;
    _montrees.push_back(i);
    _contraintes.push_back(_contrainte(_rangees[i], largeur));
  }
}

int Pile::hauteur_voulue(int largeur) {
  _mesurer(largeur);
  _largeur_mesuree = largeur;
  long long total = 0;
  for (const Hauteur& h : _contraintes) total += std::max(h.min, std::min(h.max, h.preferee));
  return static_cast<int>(std::min<long long>(total, INT_MAX));
}

void Pile::dessiner(Grille& grille, const Zone& zone) {
  _zone = zone;
  _zones.assign(_rangees.size(), Zone{});
  // La mesure de `hauteur_voulue` juste avant sert, à largeur égale ; sinon elle est refaite.
  if (_largeur_mesuree != zone.largeur) _mesurer(zone.largeur);
  // The measure serves one drawing; the next one without a fresh hauteur_voulue evaluates the
  // conditions again.
  _largeur_mesuree = -1;
  repartir(_contraintes, zone.hauteur, _hauteurs);
  int y = zone.y;
  for (std::size_t k = 0; k < _montrees.size(); ++k) {
    const Zone z{zone.x, y, zone.largeur, _hauteurs[k]};
    _zones[_montrees[k]] = z;
    if (!z.vide()) _rangees[_montrees[k]].composant->dessiner(grille, z);
    y += _hauteurs[k];
  }
}

bool Pile::souris(const Souris& s) {
  for (std::size_t i = 0; i < _rangees.size() && i < _zones.size(); ++i) {
    const Zone& z = _zones[i];
    // Event coordinates are relative to the pile, recorded zones to the grid. For a pile at y 10
    // and a row at y 12, an event at y 3 is tested at 13 and reaches the row as 1.
    if (!z.vide() && z.contient(s.x + _zone.x, s.y + _zone.y))
      return _rangees[i].composant->souris(souris_relative(s, {z.x - _zone.x, z.y - _zone.y, z.largeur, z.hauteur}));
  }
  return false;
}

void Superposition::dessiner(Grille& grille, const Zone& zone) {
  _zone = zone;
  _corps->dessiner(grille, zone);
  // Floating elements may move the cursor while drawing, so the body's cursor is saved here and
  // put back at the end.
  const int cx = grille.curseur_x(), cy = grille.curseur_y();
  const bool vis = grille.curseur_visible();
  _zones.assign(_flottants.size(), std::nullopt);
  for (std::size_t i = 0; i < _flottants.size(); ++i) {
    auto z = _flottants[i].position ? _flottants[i].position(zone) : std::nullopt;
    if (!z) continue;
    // Coupée à l'écran.
    const int x0 = std::max(z->x, zone.x), y0 = std::max(z->y, zone.y);
    const int x1 = std::min(z->x + z->largeur, zone.x + zone.largeur);
    const int y1 = std::min(z->y + z->hauteur, zone.y + zone.hauteur);
    // Entirely off the zone: its entry stays empty, so the mouse ignores it too.
    if (x1 <= x0 || y1 <= y0) continue;
    const Zone c{x0, y0, x1 - x0, y1 - y0};
    _zones[i] = c;
    _flottants[i].composant->dessiner(grille, c);
  }
  grille.placer_curseur(cx, cy, vis);
}

bool Superposition::souris(const Souris& s) {
  // Last drawn is on top, hence the reverse order. The answer of the element hit is final, even
  // when false: the body is not asked.
  for (std::size_t k = _flottants.size(); k-- > 0;) {
    if (k >= _zones.size() || !_zones[k]) continue;
    const Zone& z = *_zones[k];
    if (z.contient(s.x + _zone.x, s.y + _zone.y))
      return _flottants[k].composant->souris(souris_relative(s, {z.x - _zone.x, z.y - _zone.y, z.largeur, z.hauteur}));
  }
  return _corps->souris(s);
}

}  // namespace velmora::terminal
