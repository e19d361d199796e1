#include "terminal/grille.hpp"

#include <algorithm>
#include <cstring>

#include "socle/texte.hpp"
#include "terminal/feuille_styles.hpp"
#include "terminal/largeur.hpp"

namespace velmora::terminal {

namespace {
constexpr int TABULATION = 8;

// Longueur (1 ou 2 octets) du caractère « simple » qui commence en `i` : ASCII imprimable ou
// latin-1 imprimable (U+00A0–U+00FF sauf le trait d'union conditionnel), suivi d'un octet qui ne
// peut pas le prolonger en grappe (fin, ASCII, ou début d'un U+0080–U+00FF). Un tel caractère fait
// une case de largeur 1 à lui seul. 0 sinon ; `point` reçoit le point de code.
inline std::size_t caractere_simple(std::string_view t, std::size_t i, char32_t& point) {
  const auto o = static_cast<unsigned char>(t[i]);
  std::size_t n = 1;
  if (o >= 0x20 && o < 0x7F) {
    point = o;
  } else if ((o == 0xC2 || o == 0xC3) && i + 1 < t.size()) {
    const auto o2 = static_cast<unsigned char>(t[i + 1]);
    if ((o2 & 0xC0) != 0x80) return 0;
    point = static_cast<char32_t>(((o & 0x1F) << 6) | (o2 & 0x3F));
    if (point < 0xA0 || point == 0xAD) return 0;
    n = 2;
  } else {
    return 0;
  }
  if (i + n < t.size()) {
    const auto suivant = static_cast<unsigned char>(t[i + n]);
    if (suivant >= 0x80 && suivant != 0xC2 && suivant != 0xC3) return 0;
  }
  return n;
}
}  // namespace

Grille::Grille(int largeur, int hauteur) { redimensionner(largeur, hauteur); }

void Grille::redimensionner(int largeur, int hauteur) {
  _largeur = std::max(0, largeur);
  _hauteur = std::max(0, hauteur);
  if (_largeur == 0 || _hauteur == 0) _largeur = _hauteur = 0;
  _cases.assign(static_cast<std::size_t>(_largeur) * _hauteur, Cellule{});
  _longues_ligne.assign(static_cast<std::size_t>(_hauteur), 0);
  _longues.clear();
  _cx = _cy = 0;
  _curseur_visible = false;
}

void Grille::effacer(const Style& style) {
  Cellule blanc;
  blanc.style = style;
  std::fill(_cases.begin(), _cases.end(), blanc);
  std::fill(_longues_ligne.begin(), _longues_ligne.end(), 0);
  _longues.clear();
  _cx = _cy = 0;
  _curseur_visible = false;
}

void Grille::remplir(const Zone& z, const Style& style) {
  const int x0 = std::max(0, z.x), y0 = std::max(0, z.y);
  const int x1 = std::min(_largeur, z.x + z.largeur), y1 = std::min(_hauteur, z.y + z.hauteur);
  if (x0 >= x1) return;
  Cellule blanc;
  blanc.style = style;
  for (int y = y0; y < y1; ++y) {
    _ouvrir_plage(x0, x1, y);
    Cellule* ligne = &_cases[static_cast<std::size_t>(y) * _largeur];
    std::fill(ligne + x0, ligne + x1, blanc);
  }
}

void Grille::_ouvrir_plage(int x0, int x1, int y) {
  const Cellule* ligne = &_cases[static_cast<std::size_t>(y) * _largeur];
  if (ligne[x0].largeur == 0 && x0 > 0) _blanchir(x0 - 1, y);
  if (ligne[x1 - 1].largeur == 2 && x1 < _largeur) _blanchir(x1, y);
}

void Grille::styler(const Zone& z, const Style& style) {
  const int x0 = std::max(0, z.x), y0 = std::max(0, z.y);
  const int x1 = std::min(_largeur, z.x + z.largeur), y1 = std::min(_hauteur, z.y + z.hauteur);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) _cases[static_cast<std::size_t>(y) * _largeur + x].style = style;
  }
}

void Grille::_blanchir(int x, int y) {
  Cellule& c = _cases[static_cast<std::size_t>(y) * _largeur + x];
  const Style s = c.style;
  c = Cellule{};
  c.style = s;
}

void Grille::_poser(int x, int y, const Cellule& c) {
  Cellule* ligne = &_cases[static_cast<std::size_t>(y) * _largeur];
  // Écrire sur une moitié d'un large efface l'autre.
  if (ligne[x].largeur == 0 && x > 0) _blanchir(x - 1, y);
  if (ligne[x].largeur == 2 && x + 1 < _largeur) _blanchir(x + 1, y);
  ligne[x] = c;
  if (c.largeur == 2 && x + 1 < _largeur) {
    if (ligne[x + 1].largeur == 2 && x + 2 < _largeur) _blanchir(x + 2, y);
    Cellule suite;
    suite.point = 0;
    suite.style = c.style;
    suite.largeur = 0;
    ligne[x + 1] = suite;
  }
}

Cellule Grille::_cellule_grappe(std::string_view octets, char32_t premier, int largeur, bool incertaine,
                                const Style& s, int y) {
  Cellule c;
  c.style = s;
  c.largeur = static_cast<std::uint8_t>(largeur);
  if (incertaine) c.drapeaux |= Cellule::INCERTAINE;
  std::size_t i = 0;
  const bool simple = !octets.empty() && (texte::lire_point(octets, i), i == octets.size());
  if (simple && largeur_point(premier) > 0) {
    c.point = premier;
    return c;
  }
  // Plusieurs points de code (ou marque orpheline, précédée d'une espace pour ne pas se coller à la
  // case d'avant) : table des grappes longues.
  std::string g;
  if (largeur_point(premier) == 0) g += ' ';
  g.append(octets);
  c.drapeaux |= Cellule::LONGUE;
  c.point = static_cast<char32_t>(_longues.size());
  _longues.push_back(std::move(g));
  _longues_ligne[static_cast<std::size_t>(y)] = 1;
  return c;
}

int Grille::ecrire(int x, int y, std::string_view texte, const Style& style, int x_max) {
  if (y < 0 || y >= _hauteur) return x;
  const int limite = x_max < 0 ? _largeur : std::min(x_max, _largeur);
  std::size_t i = 0;
  while (i < texte.size() && x < limite) {
    char32_t point;
    std::size_t n = caractere_simple(texte, i, point);
    if (n > 0) {
      // Suite de caractères simples : cases posées directement. Les moitiés de larges coupées par
      // les bords de la suite sont blanchies.
      Cellule* ligne = &_cases[static_cast<std::size_t>(y) * _largeur];
      const int premiere = std::max(x, 0);
      if (premiere > 0 && premiere < limite && ligne[premiere].largeur == 0) _blanchir(premiere - 1, y);
      Cellule c;
      c.style = style;
      while (x < limite) {
        if (x >= 0) {
          c.point = point;
          ligne[x] = c;
        }
        ++x;
        i += n;
        if (i >= texte.size() || (n = caractere_simple(texte, i, point)) == 0) break;
      }
      if (x > premiere && x < _largeur && ligne[x].largeur == 0) _blanchir(x, y);
      continue;
    }
    const Grappe g = grappe_suivante(texte, i);
    if (g.controle) {
      if (g.premier == '\n') break;
      if (g.premier == '\t') {
        const int suivant = (std::max(x, 0) / TABULATION + 1) * TABULATION;
        for (; x < suivant && x < limite; ++x)
          if (x >= 0) _poser(x, y, Cellule{U' ', style});
        continue;
      }
      for (char v : forme_visible(g.premier)) {
        if (x >= limite) break;
        if (x >= 0) _poser(x, y, Cellule{static_cast<char32_t>(v), style});
        ++x;
      }
      continue;
    }
    if (x + g.largeur > limite) {
      // Un large qui ne tient plus : une case blanche à la place.
      if (x >= 0) _poser(x, y, Cellule{U' ', style});
      x = limite;
      break;
    }
    if (x >= 0) _poser(x, y, _cellule_grappe(g.octets, g.premier, g.largeur, g.incertaine, style, y));
    else if (x + g.largeur > 0) _poser(0, y, Cellule{U' ', style});  // moitié droite hors zone
    x += g.largeur;
  }
  return x;
}

int Grille::ecrire_fragments(int x, int y, const Fragments& f, const FeuilleStyles& feuille, int x_max,
                             std::string_view style_base) {
  const int limite = x_max < 0 ? _largeur : std::min(x_max, _largeur);
  std::string& s = _style_compose;
  for (const auto& fr : f) {
    if (x >= limite) break;
    if (style_base.empty()) {
      x = ecrire(x, y, fr.texte, feuille.resoudre(fr.style), limite);
    } else {
      s.assign(style_base);
      s += ' ';
      s += fr.style;
      x = ecrire(x, y, fr.texte, feuille.resoudre(s), limite);
    }
  }
  return x;
}

std::string Grille::grappe(const Cellule& c) const {
  std::string s;
  ajouter_grappe(c, s);
  return s;
}

void Grille::ajouter_grappe(const Cellule& c, std::string& sortie) const {
  if (c.largeur == 0) return;
  if (c.longue()) {
    sortie += _longues[c.point];
    return;
  }
  if (c.point < 0x80)
    sortie += static_cast<char>(c.point);
  else
    texte::ajouter_utf8(sortie, c.point);
}

std::string Grille::texte_ligne(int y) const {
  std::string s;
  if (y < 0 || y >= _hauteur) return s;
  for (int x = 0; x < _largeur; ++x) ajouter_grappe(cellule(x, y), s);
  return s;
}

void Grille::placer_curseur(int x, int y, bool visible) {
  _cx = std::clamp(x, 0, std::max(0, _largeur - 1));
  _cy = std::clamp(y, 0, std::max(0, _hauteur - 1));
  _curseur_visible = visible && _largeur > 0 && _hauteur > 0;
}

bool Grille::_meme_longue(const Cellule& a, const Grille& autre, const Cellule& b) const {
  return a.style == b.style && a.largeur == b.largeur && a.drapeaux == b.drapeaux &&
         _longues[a.point] == autre._longues[b.point];
}

bool Grille::meme_ligne(int y, const Grille& autre) const {
  const Cellule* a = ligne(y);
  const Cellule* b = autre.ligne(y);
  if (!ligne_a_longues(y) && !autre.ligne_a_longues(y))
    return std::memcmp(a, b, sizeof(Cellule) * static_cast<std::size_t>(_largeur)) == 0;
  for (int x = 0; x < _largeur; ++x)
    if (!meme_case(a[x], autre, b[x])) return false;
  return true;
}

void Grille::copier_ligne(int y, const Grille& source) {
  Cellule* d = &_cases[static_cast<std::size_t>(y) * _largeur];
  const Cellule* s = source.ligne(y);
  std::memcpy(d, s, sizeof(Cellule) * static_cast<std::size_t>(_largeur));
  if (!source.ligne_a_longues(y)) {
    _longues_ligne[static_cast<std::size_t>(y)] = 0;
    return;
  }
  _longues_ligne[static_cast<std::size_t>(y)] = 1;
  for (int x = 0; x < _largeur; ++x) {
    if (!d[x].longue()) continue;
    d[x].point = static_cast<char32_t>(_longues.size());
    _longues.push_back(source._longues[s[x].point]);
  }
}

}  // namespace velmora::terminal
