/*
 * Turns text with escape sequences into styled fragments in one left-to-right pass. lire_ansi
 * gathers plain text until an ESC, then the byte after it decides how far the sequence extends. An
 * SGR sequence goes through decouper_parametres and appliquer_sgr, which update a running Style
 * that persists from one sequence to the next. Text gathered so far is emitted under the old style
 * just before a new one takes over.
 */
#include "terminal/ansi.hpp"

#include <vector>

#include "terminal/style.hpp"

namespace velmora::terminal {

namespace {

constexpr char ESC = '\x1b';
constexpr char BEL = '\x07';
constexpr std::size_t PARAMETRES_MAX = 64;

// Un paramètre SGR et ses sous-paramètres (« 38:2::1:2:3 »).
struct Parametre {
  std::vector<int> valeurs;  // -1 : vide
};

// Each parameter gets at least one value, even for an empty string, so callers may read valeurs[0]
// unchecked. "1;;4" gives 1, -1 and 4.
std::vector<Parametre> decouper_parametres(std::string_view p) {
  std::vector<Parametre> r;
  Parametre courant;
  int v = -1;
  for (char c : p) {
    if (c >= '0' && c <= '9') {
      v = (v < 0 ? 0 : v) * 10 + (c - '0');
      // Capping at each digit keeps the next multiplication by ten within int, however long the
      // digit run is.
      if (v > 100000) v = 100000;
    } else if (c == ':') {
      courant.valeurs.push_back(v);
      v = -1;
    } else if (c == ';') {
      courant.valeurs.push_back(v);
      r.push_back(std::move(courant));
      courant = {};
      v = -1;
      // Parameters past the 64th are dropped, which bounds the memory a single sequence can take.
      if (r.size() >= PARAMETRES_MAX) return r;
    }
  }
  courant.valeurs.push_back(v);
  r.push_back(std::move(courant));
  return r;
}

int val(int v) { return v < 0 ? 0 : v; }
std::uint8_t octet(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Couleur étendue « 38;5;n », « 38;2;r;g;b » ou leurs formes à deux-points ; avance `k`.
std::optional<Couleur> couleur_etendue(const std::vector<Parametre>& ps, std::size_t& k) {
  // On success with semicolons, k is left on the last parameter used, because the caller's loop
  // then adds one. The colon form sits in a single parameter, so k stays put.
  const Parametre& p = ps[k];
  if (p.valeurs.size() > 1) {  // forme à deux-points
    const auto& v = p.valeurs;
    if (v[1] == 5 && v.size() >= 3) return Couleur::palette(octet(v[2]));
    if (v[1] == 2 && v.size() >= 5) {
      // "38:2::1:2:3" has six values with the empty identifier at index 2, so red starts at 3;
      // "38:2:1:2:3" has five and red starts at 2. Both give 0x010203.
      const std::size_t d = v.size() >= 6 ? 3 : 2;  // avec ou sans identifiant d'espace de couleur
      return Couleur::rvb((std::uint32_t(octet(v[d])) << 16) | (std::uint32_t(octet(v[d + 1])) << 8) |
                          octet(v[d + 2]));
    }
    return std::nullopt;
  }
  if (k + 1 >= ps.size()) return std::nullopt;
  const int genre = ps[k + 1].valeurs[0];
  if (genre == 5 && k + 2 < ps.size()) {
    k += 2;
    return Couleur::palette(octet(ps[k].valeurs[0]));
  }
  if (genre == 2 && k + 4 < ps.size()) {
    const auto c = Couleur::rvb((std::uint32_t(octet(ps[k + 2].valeurs[0])) << 16) |
                                (std::uint32_t(octet(ps[k + 3].valeurs[0])) << 8) | octet(ps[k + 4].valeurs[0]));
    k += 4;
    return c;
  }
  // Otherwise the leftover numbers would be read as attributes: in "38;2;1", the 2 and the 1 would
  // turn on dim and bold.
  k = ps.size();  // forme incomplète : le reste est ignoré
  return std::nullopt;
}

void appliquer_sgr(std::string_view parametres, Style& s) {
  const auto ps = decouper_parametres(parametres);
  for (std::size_t k = 0; k < ps.size(); ++k) {
    // An empty parameter counts as 0, so a bare "CSI m" resets the style.
    const int n = val(ps[k].valeurs[0]);
    auto poser = [&](std::uint16_t a, bool oui) {
      s.attributs = static_cast<std::uint16_t>(oui ? (s.attributs | a) : (s.attributs & ~a));
    };
    if (n == 0) s = Style{};
    else if (n == 1) poser(ATTR_GRAS, true);
    else if (n == 2) poser(ATTR_PALE, true);
    else if (n == 3) poser(ATTR_ITALIQUE, true);
    else if (n == 4) poser(ATTR_SOULIGNE, ps[k].valeurs.size() < 2 || ps[k].valeurs[1] != 0);
    else if (n == 5 || n == 6) poser(ATTR_CLIGNOTANT, true);
    else if (n == 7) poser(ATTR_INVERSE, true);
    else if (n == 8) poser(ATTR_CACHE, true);
    else if (n == 9) poser(ATTR_BARRE, true);
    else if (n == 21) poser(ATTR_SOULIGNE, true);
    else if (n == 22) poser(ATTR_GRAS | ATTR_PALE, false);
    else if (n == 23) poser(ATTR_ITALIQUE, false);
    else if (n == 24) poser(ATTR_SOULIGNE, false);
    else if (n == 25) poser(ATTR_CLIGNOTANT, false);
    else if (n == 27) poser(ATTR_INVERSE, false);
    else if (n == 28) poser(ATTR_CACHE, false);
    else if (n == 29) poser(ATTR_BARRE, false);
    else if (n >= 30 && n <= 37) s.avant = Couleur::palette(static_cast<std::uint8_t>(n - 30));
    else if (n == 38) {
      if (auto c = couleur_etendue(ps, k)) s.avant = *c;
    } else if (n == 39) s.avant = Couleur{};
    else if (n >= 40 && n <= 47) s.fond = Couleur::palette(static_cast<std::uint8_t>(n - 40));
    else if (n == 48) {
      if (auto c = couleur_etendue(ps, k)) s.fond = *c;
    } else if (n == 49) s.fond = Couleur{};
    else if (n >= 90 && n <= 97) s.avant = Couleur::palette(static_cast<std::uint8_t>(n - 90 + 8));
    else if (n >= 100 && n <= 107) s.fond = Couleur::palette(static_cast<std::uint8_t>(n - 100 + 8));
  }
}

// Fin (exclue) d'une chaîne de commande (OSC, DCS…) commencée à `i` : après BEL ou ST, ou fin du texte.
std::size_t fin_chaine(std::string_view t, std::size_t i, bool bel_termine) {
  while (i < t.size()) {
    if (bel_termine && t[i] == BEL) return i + 1;
    // The returned index is that of the bare ESC itself, so lire_ansi reads it as the start of the
    // next sequence. An unterminated string runs to the end of the text.
    if (t[i] == ESC) return i + 1 < t.size() && t[i + 1] == '\\' ? i + 2 : i;  // un ESC nu coupe la chaîne
    ++i;
  }
  return i;
}

}  // namespace

Fragments lire_ansi(std::string_view t) {
  Fragments r;
  Style style;
  std::string style_texte;
  std::string courant;
  // Merging matters when a style is left and restored with no text between: bold "a", reset, bold
  // "b" gives a single bold fragment "ab".
  auto pousser = [&] {
    if (courant.empty()) return;
    if (!r.empty() && r.back().style == style_texte)
      r.back().texte += courant;
    else
      r.push_back({style_texte, courant});
    courant.clear();
  };
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t prochain = t.find(ESC, i);
    if (prochain == std::string_view::npos) {
      courant.append(t.substr(i));
      break;
    }
    courant.append(t.substr(i, prochain - i));
    i = prochain + 1;
    if (i >= t.size()) break;  // ESC final : retiré
    const char c = t[i];
    if (c == '[') {
      // CSI : paramètres 0x30–0x3F, intermédiaires 0x20–0x2F, final 0x40–0x7E.
      std::size_t j = i + 1;
      while (j < t.size() && t[j] >= 0x30 && t[j] <= 0x3F) ++j;
      const std::string_view parametres = t.substr(i + 1, j - i - 1);
      const std::size_t debut_inter = j;
      while (j < t.size() && t[j] >= 0x20 && t[j] <= 0x2F) ++j;
      if (j >= t.size()) {
        i = j;  // séquence coupée : retirée
        break;
      }
      const char final = t[j];
      if (final < 0x40 || final > 0x7E) {
        i = j;  // octet inattendu : la séquence s'arrête là, l'octet redevient du texte
        continue;
      }
      // Excludes parameters starting with <, =, > or ?. Without this, "CSI >4;2m" would be taken
      // for underline and dim.
      const bool prive = !parametres.empty() && (parametres[0] < '0' || parametres[0] > ';');
      if (final == 'm' && j == debut_inter && !prive) {
        Style nouveau = style;
        appliquer_sgr(parametres, nouveau);
        // Redundant sequences do not split the text. On a real change, pousser must run before
        // style_texte is replaced, or the pending text would take the new style.
        if (!(nouveau == style)) {
          pousser();
          style = nouveau;
          style_texte = texte_de_style(style);
        }
      }
      i = j + 1;
    } else if (c == ']') {
      i = fin_chaine(t, i + 1, true);
    } else if (c == 'P' || c == 'X' || c == '^' || c == '_') {
      // Here BEL is part of the string and does not end it.
      i = fin_chaine(t, i + 1, false);
    } else if (c >= 0x20 && c <= 0x2F) {
      // ESC, intermédiaires, final (désignation de jeu de caractères…).
      std::size_t j = i;
      while (j < t.size() && t[j] >= 0x20 && t[j] <= 0x2F) ++j;
      // "ESC ( B" is removed as three bytes.
      i = j < t.size() ? j + 1 : j;
    } else if (c >= 0x30 && c <= 0x7E) {
      i = i + 1;  // ESC + un caractère (ESC 7, ESC c, ESC M…)
    }
    // Autre octet après ESC (contrôle, UTF-8) : l'ESC seul est retiré, l'octet reste du texte.
  }
  // Emits the last run, including when the loop stopped on a truncated sequence.
  pousser();
  return r;
}

}  // namespace velmora::terminal
