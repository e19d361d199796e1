#include "socle/motif.hpp"

#include <string>
#include <vector>

#include "socle/texte.hpp"

namespace velmora::motif {

namespace {

// Un élément du motif : « * », « ? », un ensemble entre crochets ou un caractère.
struct Element {
  enum class Sorte { etoile, un, ensemble, caractere };
  explicit Element(Sorte s, char32_t car = 0) : sorte(s), c(car) {}
  Sorte sorte;
  char32_t c;
  bool nie = false;
  std::vector<std::pair<char32_t, char32_t>> plages;  // plages fermées ; un caractère seul est [c, c]
};

// Ensemble entre crochets, contenu `corps` (sans les crochets, « ! » de tête compris).
// Un « - » entre deux caractères forme une plage ; un « - » en tête (après « ! ») ou en queue vaut
// pour lui-même ; une plage à l'envers ne contient rien. Un « ] » juste après « [ » ou « [! » fait
// partie de l'ensemble.
Element ensemble(const std::u32string& corps) {
  Element e(Element::Sorte::ensemble);
  std::size_t debut = 0;
  if (!corps.empty() && corps[0] == U'!') {
    e.nie = true;
    debut = 1;
  }
  // Morceaux séparés par les « - » qui jouent le rôle de plage (le premier caractère n'en est jamais un,
  // et un « - » qui suit de près un autre séparateur reste littéral).
  std::vector<std::u32string> morceaux;
  std::size_t i = debut;
  std::size_t k = debut + 1;
  while (true) {
    std::size_t tiret = std::u32string::npos;
    for (std::size_t p = k; p < corps.size(); ++p) {
      if (corps[p] == U'-') {
        tiret = p;
        break;
      }
    }
    if (tiret == std::u32string::npos) break;
    morceaux.push_back(corps.substr(i, tiret - i));
    i = tiret + 1;
    k = tiret + 3;
  }
  std::u32string dernier = corps.substr(i);
  if (!dernier.empty() || morceaux.empty()) {
    morceaux.push_back(dernier);
  } else {
    morceaux.back() += U'-';
  }
  // Les plages vides (borne basse au-dessus de la haute) disparaissent avec leurs bornes.
  for (std::size_t m = morceaux.size() - 1; m > 0; --m) {
    if (!morceaux[m - 1].empty() && !morceaux[m].empty() && morceaux[m - 1].back() > morceaux[m].front()) {
      morceaux[m - 1] = morceaux[m - 1].substr(0, morceaux[m - 1].size() - 1) + morceaux[m].substr(1);
      morceaux.erase(morceaux.begin() + static_cast<std::ptrdiff_t>(m));
    }
  }
  // Lecture des morceaux joints par des tirets de plage : chaque jonction relie le dernier caractère
  // d'un morceau au premier du suivant.
  struct Jeton {
    char32_t c;
    bool plage;  // tiret de plage
  };
  std::vector<Jeton> jetons;
  for (std::size_t m = 0; m < morceaux.size(); ++m) {
    if (m > 0) jetons.push_back({U'-', true});
    for (char32_t c : morceaux[m]) jetons.push_back({c, false});
  }
  for (std::size_t p = 0; p < jetons.size(); ++p) {
    if (!jetons[p].plage && p + 2 < jetons.size() && jetons[p + 1].plage && !jetons[p + 2].plage) {
      if (jetons[p].c <= jetons[p + 2].c) e.plages.emplace_back(jetons[p].c, jetons[p + 2].c);
      p += 2;
    } else {
      e.plages.emplace_back(jetons[p].c, jetons[p].c);
    }
  }
  return e;
}

std::vector<Element> compiler(const std::u32string& m) {
  std::vector<Element> elements;
  std::size_t i = 0;
  const std::size_t n = m.size();
  while (i < n) {
    const char32_t c = m[i++];
    if (c == U'*') {
      if (elements.empty() || elements.back().sorte != Element::Sorte::etoile) {
        elements.emplace_back(Element::Sorte::etoile);
      }
    } else if (c == U'?') {
      elements.emplace_back(Element::Sorte::un);
    } else if (c == U'[') {
      std::size_t j = i;
      if (j < n && m[j] == U'!') ++j;
      if (j < n && m[j] == U']') ++j;
      while (j < n && m[j] != U']') ++j;
      if (j >= n) {
        elements.emplace_back(Element::Sorte::caractere, U'[');
      } else {
        elements.push_back(ensemble(m.substr(i, j - i)));
        i = j + 1;
      }
    } else {
      elements.emplace_back(Element::Sorte::caractere, c);
    }
  }
  return elements;
}

bool accepte(const Element& e, char32_t c) {
  switch (e.sorte) {
    case Element::Sorte::un:
      return true;
    case Element::Sorte::caractere:
      return e.c == c;
    case Element::Sorte::ensemble: {
      bool dedans = false;
      for (const auto& [bas, haut] : e.plages) {
        if (c >= bas && c <= haut) {
          dedans = true;
          break;
        }
      }
      return dedans != e.nie;
    }
    case Element::Sorte::etoile:
      break;
  }
  return false;
}

}  // namespace

bool correspond(std::string_view texte, std::string_view motif, const Options& o) {
  const std::u32string t = texte::decoder(o.insensible_casse ? texte::minuscules(texte) : std::string(texte));
  const std::vector<Element> els =
      compiler(texte::decoder(o.insensible_casse ? texte::minuscules(motif) : std::string(motif)));
  // Chaque élément hors « * » prend exactement un caractère : parcours glouton avec retour à la
  // dernière étoile, linéaire en pratique et sans récursion.
  std::size_t ti = 0, ei = 0;
  std::size_t etoile = std::string::npos, reprise = 0;
  while (ti < t.size()) {
    if (ei < els.size() && els[ei].sorte == Element::Sorte::etoile) {
      etoile = ei++;
      reprise = ti;
    } else if (ei < els.size() && accepte(els[ei], t[ti])) {
      ++ei;
      ++ti;
    } else if (etoile != std::string::npos) {
      ei = etoile + 1;
      ti = ++reprise;
    } else {
      return false;
    }
  }
  while (ei < els.size() && els[ei].sorte == Element::Sorte::etoile) ++ei;
  return ei == els.size();
}

}  // namespace velmora::motif
