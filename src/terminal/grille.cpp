#include "terminal/grille.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "socle/texte.hpp"
#include "terminal/feuille_styles.hpp"
#include "terminal/largeur.hpp"

namespace velmora::terminal {

namespace {
constexpr int TABULATION = 8;

// Source des versions de lignes, commune à toutes les grilles (0 n'est jamais donné).
std::atomic<std::uint64_t> VERSIONS{0};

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

void Grille::_changee(int y) { _versions[static_cast<std::size_t>(y)] = VERSIONS.fetch_add(1, std::memory_order_relaxed) + 1; }

void Grille::redimensionner(int largeur, int hauteur) {
  _largeur = std::max(0, largeur);
  _hauteur = std::max(0, hauteur);
  if (_largeur == 0 || _hauteur == 0) _largeur = _hauteur = 0;
  _cases.assign(static_cast<std::size_t>(_largeur) * _hauteur, Cellule{});
  _versions.assign(static_cast<std::size_t>(_hauteur), 0);
  for (int y = 0; y < _hauteur; ++y) _changee(y);
  _longues_ligne.assign(static_cast<std::size_t>(_hauteur), 0);
  _longues.clear();
  _cx = _cy = 0;
  _curseur_visible = false;
  _mots = (_largeur + 63) / 64;
  _ecrites.assign(static_cast<std::size_t>(_mots) * _hauteur, 0);
  _fonds.assign(_cases.size(), 0);
  _styles_fond.assign(1, Style{});
}

void Grille::ouvrir_trame() {
  _trame = true;
  std::fill(_ecrites.begin(), _ecrites.end(), 0);
  std::fill(_fonds.begin(), _fonds.end(), 0);
  _styles_fond.assign(1, Style{});
  _cx = _cy = 0;
  _curseur_visible = false;
  // Les grappes longues des trames passées restent dans la table tant que des cases les montrent ;
  // elle est refaite quand elle devient grande.
  if (_longues.size() > _cases.size() * 2 + 64) _compacter_longues();
}

void Grille::fermer_trame() {
  if (!_trame) return;
  _trame = false;
  for (int y = 0; y < _hauteur; ++y) {
    Cellule* ligne = &_cases[static_cast<std::size_t>(y) * _largeur];
    const std::uint64_t* bits = &_ecrites[static_cast<std::size_t>(y) * _mots];
    const std::uint8_t* fonds = &_fonds[static_cast<std::size_t>(y) * _largeur];
    bool change = false;
    for (int m = 0; m < _mots; ++m) {
      std::uint64_t libres = ~bits[m];
      const int reste = _largeur - m * 64;
      if (reste < 64) libres &= (std::uint64_t{1} << reste) - 1;
      while (libres != 0) {
        const int x = m * 64 + std::countr_zero(libres);
        libres &= libres - 1;
        Cellule blanc;
        blanc.style = _styles_fond[fonds[x]];
        change |= _changer(ligne[x], blanc);
      }
    }
    if (change) _changee(y);
  }
}

void Grille::_marquer(int x0, int x1, int y) {
  if (!_trame || x0 >= x1) return;
  std::uint64_t* bits = &_ecrites[static_cast<std::size_t>(y) * _mots];
  for (int x = x0; x < x1;) {
    const int m = x / 64, b = x % 64;
    const int n = std::min(64 - b, x1 - x);
    const std::uint64_t masque = n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1) << b;
    bits[m] |= masque;
    x += n;
  }
}

std::uint8_t Grille::_fond(const Style& style) {
  for (std::size_t i = 0; i < _styles_fond.size(); ++i)
    if (_styles_fond[i] == style) return static_cast<std::uint8_t>(i);
  if (_styles_fond.size() >= FOND_PLEIN) return FOND_PLEIN;
  _styles_fond.push_back(style);
  return static_cast<std::uint8_t>(_styles_fond.size() - 1);
}

bool Grille::_remplir_ligne(int x0, int x1, int y, const Style& style) {
  Cellule blanc;
  blanc.style = style;
  Cellule* ligne = &_cases[static_cast<std::size_t>(y) * _largeur];
  bool change = false;
  const std::uint8_t fond = _trame ? _fond(style) : FOND_PLEIN;
  if (fond == FOND_PLEIN) {
    // Hors trame (ou table des fonds pleine) : tout de suite.
    for (int x = x0; x < x1; ++x) change |= _changer(ligne[x], blanc);
    _marquer(x0, x1, y);
    return change;
  }
  std::uint8_t* fonds = &_fonds[static_cast<std::size_t>(y) * _largeur];
  for (int x = x0; x < x1; ++x) {
    if (_ecrite(x, y))
      change |= _changer(ligne[x], blanc);
    else
      fonds[x] = fond;
  }
  return change;
}

void Grille::effacer(const Style& style) {
  _cx = _cy = 0;
  _curseur_visible = false;
  if (_trame) {
    // Tout redevient non écrit, sur ce fond.
    std::fill(_ecrites.begin(), _ecrites.end(), 0);
    const std::uint8_t fond = _fond(style);
    if (fond != FOND_PLEIN) {
      std::fill(_fonds.begin(), _fonds.end(), fond);
      return;
    }
  }
  for (int y = 0; y < _hauteur; ++y)
    if (_remplir_ligne(0, _largeur, y, style)) _changee(y);
  if (!_trame) {
    std::fill(_longues_ligne.begin(), _longues_ligne.end(), 0);
    _longues.clear();
  }
}

void Grille::remplir(const Zone& z, const Style& style) {
  const int x0 = std::max(0, z.x), y0 = std::max(0, z.y);
  const int x1 = std::min(_largeur, z.x + z.largeur), y1 = std::min(_hauteur, z.y + z.hauteur);
  if (x0 >= x1) return;
  for (int y = y0; y < y1; ++y) {
    bool change = _ouvrir_plage(x0, x1, y);
    change |= _remplir_ligne(x0, x1, y, style);
    if (change) _changee(y);
  }
}

bool Grille::_ouvrir_plage(int x0, int x1, int y) {
  bool change = false;
  if (_largeur_vue(x0, y) == 0 && x0 > 0) change |= _blanchir(x0 - 1, y);
  if (_largeur_vue(x1 - 1, y) == 2 && x1 < _largeur) change |= _blanchir(x1, y);
  return change;
}

void Grille::styler(const Zone& z, const Style& style) {
  const int x0 = std::max(0, z.x), y0 = std::max(0, z.y);
  const int x1 = std::min(_largeur, z.x + z.largeur), y1 = std::min(_hauteur, z.y + z.hauteur);
  if (x0 >= x1) return;
  // Une case non écrite de la trame ouverte est un blanc de son fond : stylée, elle devient un blanc
  // de ce style.
  const std::uint8_t fond = _trame ? _fond(style) : FOND_PLEIN;
  for (int y = y0; y < y1; ++y) {
    Cellule* ligne = &_cases[static_cast<std::size_t>(y) * _largeur];
    std::uint8_t* fonds = &_fonds[static_cast<std::size_t>(y) * _largeur];
    bool change = false;
    for (int x = x0; x < x1; ++x) {
      if (_trame && !_ecrite(x, y)) {
        if (fond != FOND_PLEIN) {
          fonds[x] = fond;
          continue;
        }
        Cellule blanc;
        blanc.style = style;
        change |= _changer(ligne[x], blanc);
        _marquer(x, x + 1, y);
        continue;
      }
      if (!(ligne[x].style == style)) {
        ligne[x].style = style;
        change = true;
      }
    }
    if (change) _changee(y);
  }
}

bool Grille::_blanchir(int x, int y) {
  Cellule& c = _cases[static_cast<std::size_t>(y) * _largeur + x];
  Cellule blanc;
  blanc.style = c.style;
  return _changer(c, blanc);
}

bool Grille::_poser(int x, int y, const Cellule& c) {
  Cellule* ligne = &_cases[static_cast<std::size_t>(y) * _largeur];
  const bool large = c.largeur == 2 && x + 1 < _largeur;
  Cellule suite;
  suite.point = 0;
  suite.style = c.style;
  suite.largeur = 0;
  // Déjà là (une case large est toujours suivie de sa moitié droite) : rien ne change.
  if (meme_octets(ligne[x], c) && (!large || meme_octets(ligne[x + 1], suite))) {
    _marquer(x, large ? x + 2 : x + 1, y);
    return false;
  }
  // Écrire sur une moitié d'un large efface l'autre (avant le marquage : une case non écrite de la
  // trame est un blanc).
  const int avant = _largeur_vue(x, y);
  if (avant == 0 && x > 0) _blanchir(x - 1, y);
  if (avant == 2 && x + 1 < _largeur) _blanchir(x + 1, y);
  ligne[x] = c;
  if (large) {
    if (_largeur_vue(x + 1, y) == 2 && x + 2 < _largeur) _blanchir(x + 2, y);
    ligne[x + 1] = suite;
  }
  _marquer(x, large ? x + 2 : x + 1, y);
  return true;
}

Cellule Grille::_cellule_grappe(std::string_view octets, char32_t premier, int largeur, bool incertaine,
                                const Style& s, int y, const Cellule& actuelle) {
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
  // case d'avant) : table des grappes longues. La même grappe déjà posée là garde son entrée.
  std::string g;
  if (largeur_point(premier) == 0) g += ' ';
  g.append(octets);
  c.drapeaux |= Cellule::LONGUE;
  if (actuelle.longue() && actuelle.style == c.style && actuelle.largeur == c.largeur &&
      actuelle.drapeaux == c.drapeaux && _longues[actuelle.point] == g)
    return actuelle;
  c.point = static_cast<char32_t>(_longues.size());
  _longues.push_back(std::move(g));
  _longues_ligne[static_cast<std::size_t>(y)] = 1;
  return c;
}

void Grille::_compacter_longues() {
  std::vector<std::string> gardees;
  std::vector<std::uint32_t> nouvel(_longues.size(), UINT32_MAX);  // ancien indice → nouveau
  for (int y = 0; y < _hauteur; ++y) {
    Cellule* ligne = &_cases[static_cast<std::size_t>(y) * _largeur];
    bool a_longues = false;
    for (int x = 0; x < _largeur; ++x) {
      if (!ligne[x].longue()) continue;
      a_longues = true;
      std::uint32_t& n = nouvel[ligne[x].point];
      if (n == UINT32_MAX) {
        n = static_cast<std::uint32_t>(gardees.size());
        gardees.push_back(std::move(_longues[ligne[x].point]));
      }
      ligne[x].point = n;
    }
    // Même contenu montré : la version de la ligne ne change pas.
    _longues_ligne[static_cast<std::size_t>(y)] = a_longues ? 1 : 0;
  }
  _longues = std::move(gardees);
}

int Grille::ecrire(int x, int y, std::string_view texte, const Style& style, int x_max) {
  if (y < 0 || y >= _hauteur) return x;
  const int limite = x_max < 0 ? _largeur : std::min(x_max, _largeur);
  bool change = false;
  std::size_t i = 0;
  while (i < texte.size() && x < limite) {
    char32_t point;
    std::size_t n = caractere_simple(texte, i, point);
    if (n > 0) {
      // Suite de caractères simples : cases posées directement. Les moitiés de larges coupées par
      // les bords de la suite sont blanchies.
      Cellule* ligne = &_cases[static_cast<std::size_t>(y) * _largeur];
      const int premiere = std::max(x, 0);
      if (premiere > 0 && premiere < limite && _largeur_vue(premiere, y) == 0) change |= _blanchir(premiere - 1, y);
      Cellule c;
      c.style = style;
      while (x < limite) {
        if (x >= 0) {
          c.point = point;
          change |= _changer(ligne[x], c);
        }
        ++x;
        i += n;
        if (i >= texte.size() || (n = caractere_simple(texte, i, point)) == 0) break;
      }
      _marquer(premiere, x, y);
      if (x > premiere && x < _largeur && _largeur_vue(x, y) == 0) change |= _blanchir(x, y);
      continue;
    }
    const Grappe g = grappe_suivante(texte, i);
    if (g.controle) {
      if (g.premier == '\n') break;
      if (g.premier == '\t') {
        const int suivant = (std::max(x, 0) / TABULATION + 1) * TABULATION;
        for (; x < suivant && x < limite; ++x)
          if (x >= 0) change |= _poser(x, y, Cellule{U' ', style});
        continue;
      }
      for (char v : forme_visible(g.premier)) {
        if (x >= limite) break;
        if (x >= 0) change |= _poser(x, y, Cellule{static_cast<char32_t>(v), style});
        ++x;
      }
      continue;
    }
    if (x + g.largeur > limite) {
      // Un large qui ne tient plus : une case blanche à la place.
      if (x >= 0) change |= _poser(x, y, Cellule{U' ', style});
      x = limite;
      break;
    }
    if (x >= 0)
      change |= _poser(x, y, _cellule_grappe(g.octets, g.premier, g.largeur, g.incertaine, style, y, cellule(x, y)));
    else if (x + g.largeur > 0)
      change |= _poser(0, y, Cellule{U' ', style});  // moitié droite hors zone
    x += g.largeur;
  }
  if (change) _changee(y);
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
  // Mêmes cases, même version : comme la copie d'une grille, et sans l'incrément atomique du
  // compteur, qui attendrait ici que toute la recopie soit écrite.
  _versions[static_cast<std::size_t>(y)] = source._versions[static_cast<std::size_t>(y)];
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
