/*
 * Measures, places and draws a completion menu, as one list or as several columns, and turns left
 * clicks into a choice. The same measuring pass serves the size announced and the drawing, so both
 * agree on cell widths. Drawing scrolls to keep the current choice in view and stores the scroll
 * offset, row count and cell width. Mouse handling maps a click with these stored values, so a
 * click is read against the last drawing.
 */
#include "terminal/menu.hpp"

#include <algorithm>

#include "terminal/fenetre.hpp"

namespace velmora::terminal {

namespace {

const char* const ELEMENT = "class:completion-menu.completion";
const char* const ELEMENT_CHOISI = "class:completion-menu.completion.current";
const char* const META = "class:completion-menu.meta.completion";
const char* const META_CHOISIE = "class:completion-menu.meta.completion.current";
const char* const META_MULTI = "class:completion-menu.multi-column-meta";

Fragments affichage(const ElementCompletion& e) {
  return e.affichage.empty() ? Fragments{{"", e.texte}} : e.affichage;
}

// Écrit « espace, fragments, espaces » sur `largeur` colonnes avec le style de base.
void ecrire_case(Grille& g, int x, int y, int largeur, const Fragments& f, const char* base,
                 const FeuilleStyles& feuille) {
  if (largeur <= 0) return;
  g.remplir({x, y, largeur, 1}, feuille.resoudre(base));
  // A single column holds only the leading blank, so there is no room for text.
  if (largeur <= 1) return;
  g.ecrire_fragments(x + 1, y, f, feuille, x + largeur - 1, base);
}

}  // namespace

Menu::Menu(std::shared_ptr<EtatCompletion> etat, std::shared_ptr<const FeuilleStyles> feuille, Options options,
           std::function<void(std::size_t)> choisir)
    : _etat(std::move(etat)), _feuille(std::move(feuille)), _options(options), _choisir(std::move(choisir)) {
  // The drawing code dereferences the style sheet without a test, so a null one is replaced.
  if (!_feuille) _feuille = std::make_shared<FeuilleStyles>();
  // The row count divides the element count in the multi-column layout; a minimum of 1 keeps it
  // from being 0 once there are elements.
  _options.lignes_max = std::max(1, _options.lignes_max);
}

Menu::Mesures Menu::_mesurer(int largeur_ecran) const {
  Mesures m;
  const auto& el = _etat->elements();
  if (el.empty() || largeur_ecran <= 0) return m;
  int large = 0, large_meta = 0;
  for (const auto& e : el) {
    large = std::max(large, largeur_fragments(affichage(e)));
    large_meta = std::max(large_meta, largeur_fragments(e.meta));
    m.meta_max = large_meta;
    if (!e.meta.empty() && !texte_fragments(e.meta).empty()) m.a_meta = true;
  }
  const int n = static_cast<int>(el.size());
  m.lignes = std::min(_options.lignes_max, n);
  if (_options.multi_colonnes) {
    // The 2 extra columns are the blanks around the text. The inner max keeps the upper bound at 3
    // or more, since std::clamp needs its bounds in order. A widest text of 30 with a limit of 20
    // gives 20.
    m.colonne = std::clamp(large + 2, 3, std::max(3, std::min(_options.largeur_colonne_max, largeur_ecran)));
  } else {
    m.colonne = std::min(large + 2, largeur_ecran);
    m.meta = m.a_meta ? std::min(large_meta + 2, _options.largeur_meta_max) : 0;
  }
  return m;
}

std::pair<int, int> Menu::taille(int largeur_ecran) const {
  const Mesures m = _mesurer(largeur_ecran);
  if (m.lignes == 0) return {0, 0};
  const int n = static_cast<int>(_etat->elements().size());
  if (_options.multi_colonnes) {
    // Division rounded up: 7 elements over 3 rows need 3 columns, the last one partly filled.
    const int colonnes = (n + m.lignes - 1) / m.lignes;
    const int montrees = std::max(1, std::min(colonnes, largeur_ecran / m.colonne));
    const int largeur = std::max(montrees * m.colonne, m.a_meta ? std::min(m.meta_max + 2, _options.largeur_meta_max) : 0);
    return {std::min(largeur_ecran, largeur), m.lignes + (m.a_meta ? 1 : 0)};
  }
  const int barre = n > m.lignes ? 1 : 0;
  return {std::min(largeur_ecran, m.colonne + m.meta + barre), m.lignes};
}

// Prefers the rows under the anchor, then those above, and otherwise cuts the height to the larger
// side. With 24 rows from 0 and the anchor on row 20, 3 rows are free below and 20 above, so a
// menu of 5 goes to y = 15.
std::optional<Zone> Menu::placer(int ancre_x, int ancre_y, const Zone& ecran) const {
  auto [l, h] = taille(ecran.largeur);
  if (l <= 0 || h <= 0) return std::nullopt;
  const int dessous = ecran.y + ecran.hauteur - (ancre_y + 1);
  const int dessus = ancre_y - ecran.y;
  int y;
  if (h <= dessous) {
    y = ancre_y + 1;
  } else if (h <= dessus) {
    y = ancre_y - h;
  } else if (dessous >= dessus) {
    h = dessous;
    y = ancre_y + 1;
  } else {
    h = dessus;
    y = ecran.y;
  }
  if (h <= 0) return std::nullopt;
  // Starting one column left of the anchor puts the text, which follows a blank, right under it;
  // the clamp shifts the menu left when it would cross the right edge.
  const int x = std::clamp(ancre_x - 1, ecran.x, std::max(ecran.x, ecran.x + ecran.largeur - l));
  return Zone{x, y, l, h};
}

void Menu::dessiner(Grille& g, const Zone& z) {
  const Mesures m = _mesurer(z.largeur);
  if (m.lignes == 0 || z.vide()) return;
  if (_options.multi_colonnes)
    _dessiner_multi(g, z, m);
  else
    _dessiner_simple(g, z, m);
}

void Menu::_dessiner_multi(Grille& g, const Zone& z, const Mesures& m) {
  const auto& el = _etat->elements();
  const int n = static_cast<int>(el.size());
  // The zone may be lower than the measured height, and the meta row takes its share only if a row
  // remains for elements.
  const int lignes = std::max(1, std::min(m.lignes, z.hauteur - (m.a_meta && z.hauteur > 1 ? 1 : 0)));
  const int colonnes = (n + lignes - 1) / lignes;
  const int montrees = std::max(1, std::min(colonnes, z.largeur / m.colonne));
  const auto choix = _etat->choix();
  // Scrolls by the least that shows the choice: with 3 columns visible from 0, a choice in column
  // 4 moves _premier to 2.
  if (choix) {
    const int c = static_cast<int>(*choix) / lignes;
    if (c < _premier) _premier = c;
    if (c >= _premier + montrees) _premier = c - montrees + 1;
  }
  // The offset survives from one drawing to the next, so it is brought back in range when the list
  // has become shorter.
  _premier = std::clamp(_premier, 0, std::max(0, colonnes - montrees));
  _lignes = lignes;
  _colonne = m.colonne;
  g.remplir(z, _feuille->resoudre("class:completion-menu"));
  for (int c = 0; c < montrees; ++c) {
    const int x = z.x + c * m.colonne;
    const int largeur = std::min(m.colonne, z.x + z.largeur - x);
    for (int r = 0; r < lignes; ++r) {
      // Elements run down each column: with 4 rows and _premier at 1, the cell c = 1, r = 2 shows
      // element (1 + 1) * 4 + 2 = 10.
      const int i = (_premier + c) * lignes + r;
      if (i >= n) break;
      const bool courant = choix && static_cast<int>(*choix) == i;
      ecrire_case(g, x, z.y + r, largeur, affichage(el[static_cast<std::size_t>(i)]),
                  courant ? ELEMENT_CHOISI : ELEMENT, *_feuille);
    }
  }
  if (m.a_meta && z.hauteur > lignes) {
    const Fragments meta = choix ? el[*choix].meta : Fragments{};
    ecrire_case(g, z.x, z.y + lignes, z.largeur, meta, META_MULTI, *_feuille);
  }
}

void Menu::_dessiner_simple(Grille& g, const Zone& z, const Mesures& m) {
  const auto& el = _etat->elements();
  const int n = static_cast<int>(el.size());
  const int lignes = std::min(m.lignes, z.hauteur);
  const auto choix = _etat->choix();
  // Here _premier counts elements, not columns as in the other layout.
  if (choix) {
    const int c = static_cast<int>(*choix);
    if (c < _premier) _premier = c;
    if (c >= _premier + lignes) _premier = c - lignes + 1;
  }
  _premier = std::clamp(_premier, 0, std::max(0, n - lignes));
  _lignes = lignes;
  _colonne = m.colonne;
  const int barre = n > lignes ? 1 : 0;
  const int largeur_affichage = std::max(0, std::min(m.colonne, z.largeur - barre));
  // The scroll bar is served first, then the text, and the meta gets the rest: in 30 columns with
  // a bar, a text cell of 20 leaves 9.
  const int largeur_meta = std::max(0, std::min(m.meta, z.largeur - barre - largeur_affichage));
  for (int r = 0; r < lignes; ++r) {
    const int i = _premier + r;
    if (i >= n) break;
    const bool courant = choix && static_cast<int>(*choix) == i;
    const auto& e = el[static_cast<std::size_t>(i)];
    ecrire_case(g, z.x, z.y + r, largeur_affichage, affichage(e), courant ? ELEMENT_CHOISI : ELEMENT, *_feuille);
    ecrire_case(g, z.x + largeur_affichage, z.y + r, largeur_meta, e.meta, courant ? META_CHOISIE : META,
                *_feuille);
  }
  if (barre) {
    const auto rail = barre_defilement({n, lignes, _premier}, 1, lignes);
    for (int r = 0; r < lignes; ++r)
      g.ecrire_fragments(z.x + largeur_affichage + largeur_meta, z.y + r, rail[static_cast<std::size_t>(r)],
                         *_feuille, z.x + z.largeur);
  }
}

bool Menu::souris(const Souris& s) {
  if (!_etat->ouvert() || _lignes <= 0) return false;
  // Other mouse events over the open menu choose nothing but still count as handled.
  if (s.action != ActionSouris::Appui || s.bouton != BoutonSouris::Gauche) return true;
  int i;
  if (_options.multi_colonnes) {
    // Rows are relative to the top of the menu, so this ignores clicks on the meta row.
    if (s.y >= _lignes || _colonne <= 0) return true;
    i = (_premier + s.x / _colonne) * _lignes + s.y;
  } else {
    i = _premier + s.y;
  }
  // The range test drops clicks on blank cells, such as those under a short last column.
  if (i >= 0 && i < static_cast<int>(_etat->elements().size()) && _choisir) _choisir(static_cast<std::size_t>(i));
  return true;
}

}  // namespace velmora::terminal
