#include "terminal/peintre.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <vector>

#include "socle/texte.hpp"
#include "terminal/sequences.hpp"

namespace velmora::terminal {

namespace seq = sequences;

namespace {

// Écriture décimale des paramètres 0–255, précalculée : longueur puis chiffres.
struct Decimales {
  char t[256][4];
  constexpr Decimales() : t{} {
    for (int n = 0; n < 256; ++n) {
      if (n >= 100) {
        t[n][0] = 3;
        t[n][1] = static_cast<char>('0' + n / 100);
        t[n][2] = static_cast<char>('0' + n / 10 % 10);
        t[n][3] = static_cast<char>('0' + n % 10);
      } else if (n >= 10) {
        t[n][0] = 2;
        t[n][1] = static_cast<char>('0' + n / 10);
        t[n][2] = static_cast<char>('0' + n % 10);
      } else {
        t[n][0] = 1;
        t[n][1] = static_cast<char>('0' + n);
      }
    }
  }
};
constexpr Decimales DECIMALES;

// Séquence SGR écrite dans un tampon de l'appelant (au plus `SGR_MAX` octets) ; les paramètres
// sont tous < 256. Chaque paramètre est précédé d'un « ; » ; le premier devient le « [ » du CSI.
constexpr std::size_t SGR_MAX = 128;  // 2 + 15 paramètres de 3 chiffres et leurs « ; » + « m », et plus
class Sgr {
 public:
  explicit Sgr(char* b) : _b(b), _p(b + 1) { *b = '\x1b'; }
  void code(unsigned n) {
    *_p++ = ';';
    const char* d = DECIMALES.t[n & 0xFF];
    std::memcpy(_p, d + 1, 3);
    _p += d[0];
  }
  // Écrit les paramètres de la couleur `c` du texte (`avant`) ou du fond.
  void couleur(Couleur c, bool avant) {
    if (c.est_rvb()) {
      // « ;38;2; » ou « ;48;2; » puis les trois composantes.
      std::memcpy(_p, avant ? ";38;2" : ";48;2", 5);
      _p += 5;
      const auto v = c.valeur();
      code((v >> 16) & 0xFF);
      code((v >> 8) & 0xFF);
      code(v & 0xFF);
    } else if (c.defaut()) {
      code(avant ? seq::SGR_AVANT_DEFAUT : seq::SGR_FOND_DEFAUT);
    } else {
      const auto n = c.valeur();
      if (n < 8) {
        code((avant ? 30 : 40) + n);
      } else if (n < 16) {
        code((avant ? 90 : 100) + n - 8);
      } else {
        code(avant ? 38 : 48);
        code(5);
        code(n);
      }
    }
  }
  // Sortie : la fin de la séquence (le début du tampon quand il n'y a aucun paramètre).
  char* terminer() {
    if (_p == _b + 1) return _b;
    _b[1] = '[';
    *_p++ = 'm';
    return _p;
  }

 private:
  char* _b;
  char* _p;
};

struct CodeAttribut {
  std::uint16_t attribut;
  int oui, non;
};
constexpr CodeAttribut CODES[] = {
    {ATTR_ITALIQUE, seq::SGR_ITALIQUE, seq::SGR_SANS_ITALIQUE},
    {ATTR_SOULIGNE, seq::SGR_SOULIGNE, seq::SGR_SANS_SOULIGNE},
    {ATTR_CLIGNOTANT, seq::SGR_CLIGNOTANT, seq::SGR_SANS_CLIGNOTANT},
    {ATTR_INVERSE, seq::SGR_INVERSE, seq::SGR_SANS_INVERSE},
    {ATTR_CACHE, seq::SGR_CACHE, seq::SGR_VISIBLE},
    {ATTR_BARRE, seq::SGR_BARRE, seq::SGR_SANS_BARRE},
};

inline bool meme_style(const Style& a, const Style& b) {
  std::uint64_t a0, b0;
  std::uint32_t a1, b1;
  std::memcpy(&a0, &a, 8);
  std::memcpy(&b0, &b, 8);
  std::memcpy(&a1, reinterpret_cast<const char*>(&a) + 8, 4);
  std::memcpy(&b1, reinterpret_cast<const char*>(&b) + 8, 4);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

constexpr int CASES_PAR_SUITE = 256;
static_assert(offsetof(Cellule, style) == 4 && offsetof(Cellule, largeur) == 16,
              "le point de code ouvre la case, style, largeur et drapeaux suivent sur 16 octets");
static_assert(std::endian::native == std::endian::little, "masque de la largeur dans le second mot");
// Tampon d'une suite : écart de style puis grappes.
constexpr std::size_t TAILLE_SUITE = SGR_MAX + CASES_PAR_SUITE * 4;
// Octets au plus d'une case d'une suite (UTF-8 d'un point de code).
constexpr std::size_t OCTETS_CASE = 4;

// Écrit en `p` les grappes de la suite de cases sans drapeau et du même style que la case `x` (qui
// n'en a pas) qui commence en `x` et s'arrête avant `fin`, avant une case d'une autre sorte ou, avec
// `AVEC_SALE`, avant une case non marquée dans `sale`. Les moitiés droites des larges n'écrivent rien.
// Sortie : la colonne après la suite ; `p` avance après les octets écrits, `cases` du nombre de
// grappes écrites.
template <bool AVEC_SALE>
inline int coder_suite(const Cellule* n, int x, int fin, const int* sale, char*& p, std::size_t& cases) {
  // Style et drapeaux (tout ce qui suit le point de code, sauf la largeur) comparés d'un coup à la
  // première case.
  constexpr std::uint64_t SANS_LARGEUR = ~(std::uint64_t{0xFF} << 32);
  std::uint64_t q0, q1;
  std::memcpy(&q0, reinterpret_cast<const char*>(&n[x]) + 4, 8);
  std::memcpy(&q1, reinterpret_cast<const char*>(&n[x]) + 12, 8);
  q1 &= SANS_LARGEUR;
  char* o = p;
  std::size_t k = 0;
  while (x < fin && (!AVEC_SALE || sale[x])) {
    const Cellule& c = n[x];
    std::uint64_t c0, c1;
    std::memcpy(&c0, reinterpret_cast<const char*>(&c) + 4, 8);
    std::memcpy(&c1, reinterpret_cast<const char*>(&c) + 12, 8);
    if (((c0 ^ q0) | ((c1 & SANS_LARGEUR) ^ q1)) != 0) break;
    const char32_t cp = c.point;
    const std::size_t ecrit = c.largeur != 0;
    if (cp < 0x80) {
      *o = static_cast<char>(cp);
      o += ecrit;
    } else if (cp < 0x800) {
      // Lettres accentuées, fréquentes : deux octets sans appel.
      o[0] = static_cast<char>(0xC0 | (cp >> 6));
      o[1] = static_cast<char>(0x80 | (cp & 0x3F));
      o += 2;
    } else {
      // Une moitié droite porte le point 0 : seules les grappes arrivent ici.
      o += texte::coder_utf8(cp, o);
    }
    k += ecrit;
    ++x;
  }
  p = o;
  cases += k;
  return x;
}

}  // namespace

Peintre::Peintre(Mode mode) : _mode(mode) {}

void Peintre::invalider() { _valide = false; }

void Peintre::_style(const Style& st, std::string& s) {
  if (_sgr_connu && meme_style(st, _sgr)) return;
  char b[SGR_MAX];
  s.append(b, static_cast<std::size_t>(_style_code(st, b) - b));
}

char* Peintre::_style_code_retenu(const Style& st, Ecart& e, char* sortie) {
  const Style de = _sgr;
  char b[SGR_MAX];
  const std::size_t n = static_cast<std::size_t>(_style_code_calcule(st, b) - b);
  if (n == 0 || n > sizeof e.octets) {
    std::memcpy(sortie, b, n);
    return sortie + n;
  }
  if (e.longueur != 0) (&e)[1] = e;
  e.de = de;
  e.vers = st;
  e.longueur = static_cast<std::uint8_t>(n);
  std::memcpy(e.octets, b, n);
  std::memcpy(sortie, e.octets, sizeof e.octets);
  return sortie + n;
}

inline char* Peintre::_style_code(const Style& st, char* sortie) {
  if (!_sgr_connu) return _style_code_calcule(st, sortie);
  // Les écarts d'un style à l'autre reviennent sans cesse (un écran n'a que quelques styles, qui
  // alternent) : chacun est gardé, écrit, dans une table à accès direct.
  std::uint64_t a0, b0;
  std::uint32_t a1, b1;
  std::memcpy(&a0, &_sgr, 8);
  std::memcpy(&a1, reinterpret_cast<const char*>(&_sgr) + 8, 4);
  std::memcpy(&b0, &st, 8);
  std::memcpy(&b1, reinterpret_cast<const char*>(&st) + 8, 4);
  const std::uint64_t m = (a0 * 0x9E3779B97F4A7C15ull) ^ (b0 * 0xC2B2AE3D27D4EB4Full) ^
                          ((static_cast<std::uint64_t>(a1) << 32 | b1) * 0x165667B19E3779F9ull);
  // Deux places par entrée : deux écarts qui tombent sur la même entrée ne se chassent pas à chaque
  // tour. Le dernier retenu va en première place, l'ancien premier passe en seconde.
  Ecart* const e = &_ecarts[(m >> (64 - BITS_ECARTS)) & ((1u << BITS_ECARTS) - 2)];
  const Ecart* trouve = e;
  if (e[0].longueur == 0 || !meme_style(e[0].de, _sgr) || !meme_style(e[0].vers, st)) {
    trouve = e + 1;
    if (e[1].longueur == 0 || !meme_style(e[1].de, _sgr) || !meme_style(e[1].vers, st))
      return _style_code_retenu(st, e[0], sortie);
  }
  _sgr = st;
  std::memcpy(sortie, trouve->octets, sizeof trouve->octets);
  return sortie + trouve->longueur;
}

char* Peintre::_style_code_calcule(const Style& st, char* sortie) {
  Sgr sgr(sortie);
  if (!_sgr_connu || st == Style{}) {
    sgr.code(0);
    _sgr = Style{};
    _sgr_connu = true;
    if (st == Style{}) return sgr.terminer();
  }
  const std::uint16_t retires = _sgr.attributs & ~st.attributs;
  std::uint16_t ajoutes = st.attributs & ~_sgr.attributs;
  if ((retires | ajoutes) != 0) {
    if (retires & (ATTR_GRAS | ATTR_PALE)) {
      sgr.code(seq::SGR_NI_GRAS_NI_PALE);
      ajoutes |= st.attributs & (ATTR_GRAS | ATTR_PALE);
    }
    if (ajoutes & ATTR_GRAS) sgr.code(seq::SGR_GRAS);
    if (ajoutes & ATTR_PALE) sgr.code(seq::SGR_PALE);
    if ((retires | ajoutes) & ~(ATTR_GRAS | ATTR_PALE)) {
      for (const auto& c : CODES) {
        if (retires & c.attribut) sgr.code(c.non);
        if (ajoutes & c.attribut) sgr.code(c.oui);
      }
    }
  }
  if (st.avant.code != _sgr.avant.code) sgr.couleur(st.avant, true);
  if (st.fond.code != _sgr.fond.code) sgr.couleur(st.fond, false);
  _sgr = st;
  return sgr.terminer();
}

void Peintre::_aller(int x, int y, std::string& s) {
  if (_cx == x && _cy == y) return;
  if (_mode == Mode::plein_ecran) {
    if (x == 0 && _cy >= 0 && y > _cy && y - _cy <= 4) {
      // Début d'une des lignes suivantes : retour chariot et sauts de ligne, plus courts qu'une
      // position absolue (le retour chariot sort aussi de l'attente de passage à la ligne).
      s += '\r';
      s.append(static_cast<std::size_t>(y - _cy), '\n');
    } else {
      seq::ajouter_position(s, y, x);
    }
  } else {
    if (y < _cy) seq::ajouter_haut(s, _cy - y);
    if (y > _cy) seq::ajouter_bas(s, y - _cy);
    if (_cx != x) {
      if (x == 0)
        s += '\r';
      else
        seq::ajouter_colonne(s, x);
    }
  }
  _cx = x;
  _cy = y;
}

void Peintre::_ecrire_case(const Grille& g, int x, int y, std::string& s) {
  const Cellule& c = g.cellule(x, y);
  const int l = c.largeur;
  if (c.drapeaux & Cellule::INCERTAINE) {
    // Les terminaux ne s'accordent pas sur sa largeur : on blanchit ses deux cases, on l'écrit, puis
    // la position du curseur est tenue pour inconnue (la case suivante repart d'un déplacement
    // explicite, absolu en plein écran : le terminal a pu passer à la ligne).
    _aller(x, y, s);
    _style(c.style, s);
    s.append(static_cast<std::size_t>(l), ' ');
    _cx = -1;
    _aller(x, y, s);
    g.ajouter_grappe(c, s);
    _cx = -1;
    if (_mode == Mode::plein_ecran) _cy = -1;
    ++_cases_ecrites;
    return;
  }
  _aller(x, y, s);
  _style(c.style, s);
  g.ajouter_grappe(c, s);
  ++_cases_ecrites;
  _cx = x + l;
  // Après la dernière colonne le terminal attend de passer à la ligne : position tenue pour inconnue.
  if (_cx >= g.largeur()) _cx = -1;
}

void Peintre::_peindre_ligne(const Grille& g, const Cellule* n, int x, int fin, int y, std::string& s) {
  // Au pire, chaque case ouvre une suite : un écart de style et sa grappe.
  const std::size_t place = static_cast<std::size_t>(fin - x) * (SGR_MAX + OCTETS_CASE);
  if (_brut.size() < place) _brut.resize(place);
  char* const b = _brut.data();
  char* p = b;
  bool incertaine = false;
  while (x < fin) {
    const Cellule& c = n[x];
    if (c.drapeaux == 0) {
      if (!_sgr_connu || !meme_style(c.style, _sgr)) p = _style_code(c.style, p);
      x = coder_suite<false>(n, x, fin, nullptr, p, _cases_ecrites);
      continue;
    }
    // Grappe longue ou de largeur incertaine : écrite à part, après ce qui précède.
    s.append(b, static_cast<std::size_t>(p - b));
    p = b;
    _cx = x;
    _ecrire_case(g, x, y, s);
    incertaine |= (c.drapeaux & Cellule::INCERTAINE) != 0;
    x += c.largeur;
    if (x < fin && _cx != x) _aller(x, y, s);
  }
  // Des grappes écrites d'une traite en dernier : le curseur les suit. Sinon la dernière écrite est
  // une grappe à part, qui a placé `_cx` elle-même (inconnue après une incertaine).
  if (p != b) {
    s.append(b, static_cast<std::size_t>(p - b));
    _cx = x >= g.largeur() ? -1 : x;
  }
  if (incertaine && fin < g.largeur()) {
    // Une incertaine dessinée plus large qu'on ne la compte déborde sur les blancs de fin : effacés.
    _aller(fin, y, s);
    _style(Style{}, s);
    s += seq::EFFACER_FIN_LIGNE;
  }
}

void Peintre::_remettre_style(std::string& s) {
  if (_sgr_connu && _sgr == Style{}) return;
  s += seq::SGR_RAZ;
  _sgr = Style{};
  _sgr_connu = true;
}

void Peintre::_repartir(std::string& s) {
  // Repeinture entière : l'écran (ou la zone) est effacé, la trame précédente devient blanche.
  _remettre_style(s);
  if (_mode == Mode::plein_ecran) {
    s += seq::CURSEUR_ORIGINE;
    s += seq::EFFACER_ECRAN;
    _cx = 0;
    _cy = 0;
  } else {
    // Retour au début de la zone (si l'on en tenait une), puis effacement de tout ce qui suit.
    if (_hauteur_zone > 0) seq::ajouter_haut(s, _cy);
    s += '\r';
    s += seq::EFFACER_SOUS_CURSEUR;
    _cx = 0;
    _cy = 0;
    _hauteur_zone = 1;
  }
  // `_precedente` reçoit chaque ligne de la trame pendant la repeinture.
  if (_precedente.largeur() != _largeur_voulue || _precedente.hauteur() != _hauteur_voulue)
    _precedente.redimensionner(_largeur_voulue, _hauteur_voulue);
  _versions.assign(static_cast<std::size_t>(_hauteur_voulue), 0);
  _valide = true;
}

void Peintre::_masquer(std::string& s) {
  if (_masque) return;
  _masque = true;
  if (_visible != 0) {
    // Le masquage passe devant tout ce que la trame écrit.
    s.insert(_debut_trame, seq::CURSEUR_MASQUER);
    _visible = 0;
  }
}

bool Peintre::_suivre_taille(int L, int H, std::string& s) {
  if (_valide && _precedente.largeur() == L && _precedente.hauteur() == H) return false;
  if (_mode == Mode::en_ligne && _valide && _precedente.largeur() == L) {
    // Même largeur, autre hauteur : la zone grandit ou rétrécit sans repeindre.
    Grille ancienne = std::move(_precedente);
    _precedente.redimensionner(L, H);
    for (int y = 0; y < std::min(H, ancienne.hauteur()); ++y) _precedente.copier_ligne(y, ancienne);
    _versions.resize(static_cast<std::size_t>(H), 0);
    if (H < ancienne.hauteur()) {
      _masquer(s);
      _aller(0, H, s);
      if (!(_sgr == Style{})) _style(Style{}, s);
      s += seq::EFFACER_SOUS_CURSEUR;
    }
    return false;
  }
  _masquer(s);
  _largeur_voulue = L;
  _hauteur_voulue = H;
  _repartir(s);
  return true;
}

void Peintre::_reserver_zone(int H, std::string& s) {
  // Réserve les lignes manquantes sous la zone (le terminal défile s'il le faut) et les vide.
  _masquer(s);
  _aller(_cx < 0 ? 0 : _cx, _hauteur_zone - 1, s);
  if (!(_sgr == Style{})) _style(Style{}, s);
  for (int y = _hauteur_zone; y < H; ++y) {
    s += "\r\n";
    s += seq::EFFACER_LIGNE;
  }
  _cx = 0;
  _cy = H - 1;
  _hauteur_zone = H;
}

void Peintre::_repeindre_ligne(const Grille& trame, int y, std::string& s) {
  // L'écran est blanc : seules les cases entre la première et la dernière non blanches s'écrivent,
  // d'une traite.
  static const Cellule BLANCHE{};
  const Cellule* n = trame.ligne(y);
  int fin = trame.largeur();
  while (fin > 0 && meme_octets(n[fin - 1], BLANCHE)) --fin;
  int x = 0;
  while (x < fin && (meme_octets(n[x], BLANCHE) || n[x].largeur == 0)) ++x;
  _precedente.copier_ligne(y, trame);  // tant que la ligne est chaude dans le cache
  _versions[static_cast<std::size_t>(y)] = trame.version_ligne(y);
  if (x >= fin) return;
  _masquer(s);
  if (_cx != x || _cy != y) _aller(x, y, s);
  _peindre_ligne(trame, n, x, fin, y, s);
}

void Peintre::_mettre_a_jour_ligne(const Grille& trame, int y, std::string& s) {
  // Une ligne que rien n'a changée depuis qu'elle est montrée (même version) n'est pas lue ; une
  // ligne identique à celle montrée (comparaison des octets des cases) ne coûte que ça.
  std::uint64_t& montree = _versions[static_cast<std::size_t>(y)];
  const std::uint64_t version = trame.version_ligne(y);
  if (version == montree) return;
  montree = version;
  if (trame.meme_ligne(y, _precedente)) return;
  int x0 = 0, x1 = 0;
  _marquer_changees(trame, y, x0, x1);
  if (x0 >= x1) return;
  _masquer(s);
  _ecrire_marquees(trame, y, x0, x1, s);
  _precedente.copier_ligne(y, trame);
}

void Peintre::_marquer_changees(const Grille& trame, int y, int& x0, int& x1) {
  const int L = trame.largeur();
  const Cellule* n = trame.ligne(y);
  const Cellule* a = _precedente.ligne(y);
  int* const sale = _sale.data();
  // Une seule passe : cases changées, et pour chacune la moitié d'un large qui l'accompagne (dans
  // l'ancienne comme dans la nouvelle trame).
  x0 = L;
  x1 = 0;
  bool larges = false;
  std::fill(sale, sale + L + 1, 0);
  for (int x = 0; x < L; ++x) {
    if (trame.meme_case(n[x], _precedente, a[x])) continue;
    sale[x] = 1;
    if (x < x0) x0 = x;
    x1 = x + 1;
    if ((a[x].largeur | n[x].largeur) != 1) {
      larges = true;
      if ((a[x].largeur == 0 || n[x].largeur == 0) && x > 0) sale[x - 1] = 1;
      if ((a[x].largeur == 2 || n[x].largeur == 2) && x + 1 < L) sale[x + 1] = 1;
    }
  }
  if (x0 >= x1 || !larges) return;
  for (int x = std::min(L - 1, x1); x > 0; --x)
    if (sale[x] && n[x].largeur == 0) sale[x - 1] = 1;
  x0 = 0;
  x1 = L;
}

void Peintre::_ecrire_marquees(const Grille& trame, int y, int x0, int x1, std::string& s) {
  const int L = trame.largeur();
  const Cellule* n = trame.ligne(y);
  int* const sale = _sale.data();
  int x = x0;
  while (x < x1) {
    if (!sale[x] || n[x].largeur == 0) {
      ++x;
      continue;
    }
    if (n[x].drapeaux & Cellule::INCERTAINE) {
      _ecrire_case(trame, x, y, s);
      // Le terminal a pu la dessiner plus large et écrire sur ses voisines : les cases à sa droite
      // sont réécrites derrière elle, il ne peut qu'en rogner la fin.
      std::fill(sale + x + 1, sale + L, 1);
      x1 = L;
      x += n[x].largeur;
      continue;
    }
    // Une suite de cases à écrire : un seul déplacement, puis grappes et écarts de style.
    _aller(x, y, s);
    while (x < x1 && sale[x]) {
      const Cellule& c = n[x];
      if (c.largeur == 0) {
        ++x;
        continue;
      }
      if (c.drapeaux & Cellule::INCERTAINE) break;
      char bloc[TAILLE_SUITE];
      char* p = bloc;
      if (!_sgr_connu || !meme_style(c.style, _sgr)) p = _style_code(c.style, p);
      if (c.drapeaux == 0) {
        x = coder_suite<true>(n, x, std::min(x1, x + CASES_PAR_SUITE), sale, p, _cases_ecrites);
        s.append(bloc, static_cast<std::size_t>(p - bloc));
        continue;
      }
      s.append(bloc, static_cast<std::size_t>(p - bloc));
      trame.ajouter_grappe(c, s);
      x += c.largeur;
      ++_cases_ecrites;
    }
    _cx = x >= L ? -1 : x;
  }
}

void Peintre::_placer_curseur(const Grille& trame, std::string& s) {
  const int vis = trame.curseur_visible() ? 1 : 0;
  const bool bouger = vis && (_cx != trame.curseur_x() || _cy != trame.curseur_y());
  if (s.size() == _debut_trame && !bouger && vis == _visible) return;
  if (!(_sgr == Style{})) _style(Style{}, s);
  if (vis) {
    _aller(trame.curseur_x(), trame.curseur_y(), s);
    if (_visible != 1) s += seq::CURSEUR_MONTRER;
  } else if (_visible != 0) {
    s += seq::CURSEUR_MASQUER;
  }
  _visible = vis;
}

void Peintre::peindre(const Grille& trame, std::string& s) {
  _cases_ecrites = 0;
  const int L = trame.largeur(), H = trame.hauteur();
  if (L == 0 || H == 0) {
    if (_valide && _precedente.largeur() != 0) _valide = false;
    return;
  }
  _debut_trame = s.size();
  _masque = false;
  const bool complete = _suivre_taille(L, H, s);
  if (_mode == Mode::en_ligne && H > _hauteur_zone) _reserver_zone(H, s);
  _sale.assign(static_cast<std::size_t>(L) + 1, 0);
  for (int y = 0; y < H; ++y) {
    if (complete)
      _repeindre_ligne(trame, y, s);
    else
      _mettre_a_jour_ligne(trame, y, s);
  }
  // La table des grappes longues de la trame précédente ne grandit pas sans fin.
  if (_precedente.nombre_longues() > static_cast<std::size_t>(L) * H * 4 + 64) _precedente = trame;
  _placer_curseur(trame, s);
}

void Peintre::effacer(std::string& s) {
  _remettre_style(s);
  if (_mode == Mode::plein_ecran) {
    s += seq::CURSEUR_ORIGINE;
    s += seq::EFFACER_ECRAN;
    _cx = _cy = 0;
    _valide = false;
    return;
  }
  if (_hauteur_zone > 0) seq::ajouter_haut(s, _cy);
  s += '\r';
  s += seq::EFFACER_SOUS_CURSEUR;
  _cx = _cy = 0;
  _hauteur_zone = 0;
  _valide = false;
}

void Peintre::terminer(std::string& s) {
  if (_mode == Mode::plein_ecran) {
    if (!(_sgr == Style{}) || !_sgr_connu) s += seq::SGR_RAZ;
    _sgr = Style{};
    _sgr_connu = true;
    if (_visible != 1) s += seq::CURSEUR_MONTRER;
    _visible = 1;
    return;
  }
  if (_hauteur_zone > 0) {
    if (!_sgr_connu || !(_sgr == Style{})) s += seq::SGR_RAZ;
    const int derniere = _valide ? std::max(0, _precedente.hauteur() - 1) : _cy;
    if (derniere > _cy) seq::ajouter_bas(s, derniere - _cy);
    if (derniere < _cy) seq::ajouter_haut(s, _cy - derniere);
    s += "\r\n";
    // Les lignes réservées sous la dernière trame sont vidées.
    s += seq::EFFACER_SOUS_CURSEUR;
  }
  _sgr = Style{};
  _sgr_connu = true;
  if (_visible != 1) s += seq::CURSEUR_MONTRER;
  _visible = 1;
  _cx = _cy = 0;
  _hauteur_zone = 0;
  _valide = false;
}

}  // namespace velmora::terminal
