/*
 * Measures, cuts, wraps and splits styled text fragments, and converts a small tag markup to and
 * from them. Cutting and wrapping take from each fragment the bytes that fit the columns left, and
 * pieces keep the style of their source. The markup parser keeps a stack of open tags whose names
 * become the classes of the text inside them.
 */
#include "terminal/fragments.hpp"

#include <algorithm>
#include <charconv>

#include "socle/texte.hpp"
#include "terminal/largeur.hpp"

namespace velmora::terminal {

int largeur_fragments(const Fragments& f) {
  int l = 0;
  // Each fragment is measured alone, so a grapheme split across two fragments is not joined for
  // the count.
  for (const auto& x : f) l += largeur_texte(x.texte);
  return l;
}

std::string texte_fragments(const Fragments& f) {
  std::string s;
  for (const auto& x : f) s += x.texte;
  return s;
}

Fragments couper_fragments(const Fragments& f, int largeur_max) {
  Fragments r;
  int reste = largeur_max < 0 ? 0 : largeur_max;
  for (const auto& x : f) {
    int l = 0;
    const std::size_t n = couper_a_largeur(x.texte, reste, l);
    if (n > 0) r.push_back({x.style, x.texte.substr(0, n)});
    reste -= l;
    // Stops at the first fragment that does not fit whole; otherwise a later, narrower one could
    // slip into the gap and text would be missing in the middle.
    if (n < x.texte.size()) break;
  }
  return r;
}

std::vector<Fragments> decouper_fragments(const Fragments& f, int largeur) {
  std::vector<Fragments> rangees(1);
  largeur = std::max(1, largeur);
  int reste = largeur;
  for (const auto& x : f) {
    std::string_view t = x.texte;
    // Each pass consumes bytes or opens an empty row, and an empty row then takes or drops a
    // grapheme, so the loop ends. At width 3, `ab` followed by a two-column character leaves one
    // column, so that character moves to the next row.
    while (!t.empty()) {
      int l = 0;
      const std::size_t n = couper_a_largeur(t, reste, l);
      if (n > 0) {
        rangees.back().push_back({x.style, std::string(t.substr(0, n))});
        reste -= l;
        t.remove_prefix(n);
        continue;
      }
      if (reste == largeur) {
        // Rien ne tient même sur une rangée vide : la grappe est laissée de côté.
        std::size_t i = 0;
        grappe_suivante(t, i);
        t.remove_prefix(i);
        continue;
      }
      rangees.emplace_back();
      reste = largeur;
    }
  }
  return rangees;
}

std::vector<Fragments> lignes_fragments(const Fragments& f) {
  std::vector<Fragments> lignes(1);
  for (const auto& x : f) {
    std::size_t p = 0;
    while (true) {
      // A newline closes a line even at the end of the text: `a\n` gives two lines, the second
      // empty. Empty input still gives one line.
      const std::size_t s = x.texte.find('\n', p);
      const std::string_view morceau = std::string_view(x.texte).substr(p, s == std::string::npos ? std::string::npos : s - p);
      if (!morceau.empty()) lignes.back().push_back({x.style, std::string(morceau)});
      if (s == std::string::npos) break;
      lignes.emplace_back();
      p = s + 1;
    }
  }
  return lignes;
}

Fragments prefixer_style(Fragments f, std::string_view style) {
  if (style.empty()) return f;
  // The added style goes first because resolution reads left to right, letting the fragment's own
  // inline attributes override it.
  for (auto& x : f) x.style = x.style.empty() ? std::string(style) : std::string(style) + " " + x.style;
  return f;
}

namespace {

bool nom_valide(std::string_view n) {
  if (n.empty()) return false;
  for (char c : n) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Lit une référence à partir de `i` (sur « & ») ; rend vrai et avance `i` si elle est reconnue.
bool lire_reference(std::string_view s, std::size_t& i, std::string& sortie) {
  const std::size_t fin = s.find(';', i);
  // The length limit keeps a stray `&` from pairing with a distant semicolon. On failure both `i`
  // and `sortie` are untouched, so the caller can emit the `&` literally.
  if (fin == std::string_view::npos || fin - i > 12) return false;
  const std::string_view nom = s.substr(i + 1, fin - i - 1);
  if (nom == "amp") sortie += '&';
  else if (nom == "lt") sortie += '<';
  else if (nom == "gt") sortie += '>';
  else if (nom == "quot") sortie += '"';
  else if (nom == "apos") sortie += '\'';
  else if (nom.size() > 1 && nom[0] == '#') {
    unsigned long cp = 0;
    const bool hexa = nom[1] == 'x' || nom[1] == 'X';
    const std::string_view chiffres = nom.substr(hexa ? 2 : 1);
    auto r = std::from_chars(chiffres.data(), chiffres.data() + chiffres.size(), cp, hexa ? 16 : 10);
    // The whole digit run must parse, and surrogates or values past U+10FFFF are refused as they
    // have no valid UTF-8 form. For `&#x27;`, the digits `27` read in base 16 give 39, the
    // apostrophe.
    if (chiffres.empty() || r.ec != std::errc{} || r.ptr != chiffres.data() + chiffres.size() || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    texte::ajouter_utf8(sortie, static_cast<char32_t>(cp));
  } else {
    return false;
  }
  i = fin + 1;
  return true;
}

}  // namespace

Fragments depuis_balisage(std::string_view b) {
  Fragments r;
  std::vector<std::string> pile;
  std::string style;
  std::string courant;
  // Lists the whole stack, outermost first: inside `<a><b>` the style is `class:a,b`.
  auto style_pile = [&] {
    style.clear();
    if (pile.empty()) return;
    style = "class:";
    for (std::size_t k = 0; k < pile.size(); ++k) {
      if (k) style += ',';
      style += pile[k];
    }
  };
  auto pousser = [&] {
    if (courant.empty()) return;
    // Merging equal neighbours means a tag pair with nothing inside leaves no split: `x<a></a>y`
    // yields one fragment, `xy`.
    if (!r.empty() && r.back().style == style)
      r.back().texte += courant;
    else
      r.push_back({style, courant});
    courant.clear();
  };
  std::size_t i = 0;
  while (i < b.size()) {
    const char c = b[i];
    if (c == '&') {
      if (!lire_reference(b, i, courant)) {
        courant += '&';
        ++i;
      }
      continue;
    }
    if (c == '<') {
      const std::size_t fin = b.find('>', i);
      if (fin != std::string_view::npos) {
        std::string_view balise = b.substr(i + 1, fin - i - 1);
        const bool fermante = !balise.empty() && balise[0] == '/';
        if (fermante) balise.remove_prefix(1);
        // Un élément vide « <nom/> » ne pose rien.
        const bool auto_fermee = !fermante && !balise.empty() && balise.back() == '/';
        if (auto_fermee) balise.remove_suffix(1);
        // A closing tag must match the innermost open one. Anything else, such as `a < b > c` or a
        // mismatched close, falls through and its `<` is kept as text.
        if (nom_valide(balise) && (!fermante || (!pile.empty() && pile.back() == balise))) {
          // Pending text must be flushed before the stack changes, or it would take the style of
          // the new tag.
          pousser();
          if (fermante)
            pile.pop_back();
          else if (!auto_fermee)
            pile.emplace_back(balise);
          style_pile();
          i = fin + 1;
          continue;
        }
      }
    }
    courant += c;
    ++i;
  }
  pousser();
  return r;
}

// Works in one pass, so the `&` of an inserted entity is not escaped again. Bytes of multi-byte
// UTF-8 characters cannot equal these ASCII ones and pass through intact. `depuis_balisage`
// decodes all five forms, so non-empty text comes back as a single unstyled fragment.
std::string echapper_balisage(std::string_view t) {
  std::string s;
  s.reserve(t.size());
  for (char c : t) {
    switch (c) {
      case '&': s += "&amp;"; break;
      case '<': s += "&lt;"; break;
      case '>': s += "&gt;"; break;
      case '"': s += "&quot;"; break;
      case '\'': s += "&#x27;"; break;
      default: s += c;
    }
  }
  return s;
}

}  // namespace velmora::terminal
