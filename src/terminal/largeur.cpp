#include "terminal/largeur.hpp"

#include <algorithm>
#include <cstdio>

#include <utf8proc.h>

#include "socle/texte.hpp"

namespace velmora::terminal {

namespace {

constexpr char32_t REMPLACEMENT = 0xFFFD;
constexpr char32_t VS16 = 0xFE0F;
constexpr char32_t ZWJ = 0x200D;

char32_t lire(std::string_view texte, std::size_t& i) {
  char32_t cp = texte::lire_point(texte, i);
  return cp == texte::point_invalide ? REMPLACEMENT : cp;
}

bool regional(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// Points de code dont la présence rend la largeur d'une grappe incertaine : les terminaux ne
// s'accordent pas sur ce qu'ils dessinent (liant ZWJ, modificateur de teinte, sélecteur de variante,
// indicateur régional des drapeaux, étiquettes des drapeaux de régions).
bool rend_incertaine(char32_t cp) {
  return cp == ZWJ || (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
         (cp >= 0xE0100 && cp <= 0xE01EF) || regional(cp) || (cp >= 0xE0020 && cp <= 0xE007F);
}

int largeur_controle(char32_t cp) { return cp >= 0x80 ? 4 : 2; }

}  // namespace

int largeur_point(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return largeur_controle(cp);
  if (cp < 0x7F) return 1;
  const auto c = static_cast<utf8proc_int32_t>(cp);
  const int l = utf8proc_charwidth(c);
  if (l > 0) return l > 2 ? 2 : l;
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
      return 0;
    default:
      break;
  }
  // Marques d'espacement sans chasse propre (Mc) et sauts de Hangul : rattachées à la grappe.
  if (cp == ZWJ || cp == 0x200B || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF)) return 0;
  return 1;
}

bool est_controle(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

std::string forme_visible(char32_t cp) {
  if (!est_controle(cp)) return {};
  if (cp < 0x20) return std::string{'^', static_cast<char>(cp + 0x40)};
  if (cp == 0x7F) return "^?";
  char b[16];
  std::snprintf(b, sizeof b, "<%02x>", static_cast<unsigned>(cp));
  return b;
}

Grappe grappe_suivante(std::string_view texte, std::size_t& i) {
  Grappe g;
  const std::size_t debut = i;
  const char32_t premier = lire(texte, i);
  g.premier = premier;
  if (est_controle(premier)) {
    g.controle = true;
    g.largeur = largeur_controle(premier);
    g.octets = texte.substr(debut, i - debut);
    return g;
  }
  int largeur = largeur_point(premier);
  bool invalide = premier == REMPLACEMENT && texte.substr(debut, i - debut) != "\xEF\xBF\xBD";
  bool incertaine = rend_incertaine(premier);
  utf8proc_int32_t etat = 0;
  char32_t precedent = premier;
  while (!invalide && i < texte.size()) {
    std::size_t j = i;
    const char32_t cp = lire(texte, j);
    if (est_controle(cp)) break;
    if (cp == REMPLACEMENT && texte.substr(i, j - i) != "\xEF\xBF\xBD") break;
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(precedent),
                                         static_cast<utf8proc_int32_t>(cp), &etat))
      break;
    // Large par sa suite : présentation émoji (VS16), drapeau, pictogramme lié par ZWJ.
    if ((cp == VS16 || (regional(precedent) && regional(cp))) && largeur < 2) {
      largeur = 2;
    } else if (precedent == ZWJ) {
      largeur = std::max(largeur, largeur_point(cp));
    }
    incertaine |= rend_incertaine(cp);
    precedent = cp;
    i = j;
  }
  // Une grappe qui commence par une marque sans chasse (combinant orphelin) occupe tout de même une case.
  if (largeur == 0) largeur = 1;
  g.largeur = largeur;
  g.incertaine = incertaine;
  g.octets = texte.substr(debut, i - debut);
  return g;
}

std::size_t frontiere_suivante(std::string_view texte, std::size_t i) {
  if (i >= texte.size()) return texte.size();
  grappe_suivante(texte, i);
  return i;
}

namespace {

bool octet_de_suite(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int classe(char32_t cp) { return utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass; }

// Vrai si une grappe commence à coup sûr à l'octet `k`, quoi qu'il y ait avant le point de code qui le
// précède : début du texte, contrôle ou suite invalide (toujours seuls), ou caractère que rien ne lie
// au précédent (ASCII après autre chose qu'un « Prepend », tout caractère après un ASCII s'il ne s'y
// rattache pas, deux caractères ordinaires).
bool debut_sur(std::string_view texte, std::size_t k) {
  if (k == 0) return true;
  if (octet_de_suite(texte[k])) return false;
  std::size_t j = k;
  const char32_t cp = texte::lire_point(texte, j);
  if (cp == texte::point_invalide || est_controle(cp)) return true;
  // Point de code qui précède : au plus trois octets de suite avant son octet de tête.
  std::size_t tete = k - 1;
  for (int n = 0; n < 3 && tete > 0 && octet_de_suite(texte[tete]); ++n) --tete;
  std::size_t fin = tete;
  const char32_t avant = texte::lire_point(texte, fin);
  if (fin != k || avant == texte::point_invalide || est_controle(avant)) return true;
  if (cp < 0x80) return classe(avant) != UTF8PROC_BOUNDCLASS_PREPEND;
  if (avant < 0x80)
    return utf8proc_grapheme_break(static_cast<utf8proc_int32_t>(avant), static_cast<utf8proc_int32_t>(cp));
  return classe(avant) == UTF8PROC_BOUNDCLASS_OTHER && classe(cp) == UTF8PROC_BOUNDCLASS_OTHER;
}

}  // namespace

std::size_t frontiere_precedente(std::string_view texte, std::size_t i) {
  if (i == 0) return 0;
  // Recule jusqu'à un début de grappe certain, puis avance grappe par grappe jusqu'à `i` : on tombe
  // ainsi sur les frontières que la lecture en avant trouve.
  std::size_t depart = i - 1;
  while (!debut_sur(texte, depart)) --depart;
  std::size_t dernier = depart;
  std::size_t k = depart;
  while (k < i) {
    dernier = k;
    grappe_suivante(texte, k);
  }
  return dernier;
}

int largeur_texte(std::string_view texte) {
  int total = 0;
  std::size_t i = 0;
  while (i < texte.size()) {
    const unsigned char c = static_cast<unsigned char>(texte[i]);
    // Chemin rapide : ASCII imprimable suivi d'ASCII (pas de grappe possible).
    if (c >= 0x20 && c < 0x7F && (i + 1 == texte.size() || static_cast<unsigned char>(texte[i + 1]) < 0x80)) {
      ++total;
      ++i;
      continue;
    }
    total += grappe_suivante(texte, i).largeur;
  }
  return total;
}

std::size_t couper_a_largeur(std::string_view texte, int largeur_max, int& largeur_gardee) {
  largeur_gardee = 0;
  std::size_t i = 0;
  while (i < texte.size()) {
    std::size_t j = i;
    const Grappe g = grappe_suivante(texte, j);
    if (largeur_gardee + g.largeur > largeur_max) break;
    largeur_gardee += g.largeur;
    i = j;
  }
  return i;
}

}  // namespace velmora::terminal
