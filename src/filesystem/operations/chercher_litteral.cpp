#include "filesystem/operations/chercher_litteral.hpp"

#include <cctype>

#include "socle/texte.hpp"

namespace velmora::chercher {

namespace {

constexpr auto npos = std::string_view::npos;

bool chiffre(char c) { return c >= '0' && c <= '9'; }

// Quantificateur à la position `i` : rend sa longueur (0 sans quantificateur, ou pour une accolade qui
// n'en est pas un) ; `zero` dit s'il admet zéro répétition. Un « ? » ou « + » qui le suit en fait partie.
std::size_t quantificateur(std::string_view motif, std::size_t i, bool& zero) {
  zero = false;
  if (i >= motif.size()) return 0;
  std::size_t n = 0;
  const char c = motif[i];
  if (c == '?' || c == '*') {
    zero = true;
    n = 1;
  } else if (c == '+') {
    n = 1;
  } else if (c == '{') {
    std::size_t j = i + 1;
    const std::size_t debut = j;
    while (j < motif.size() && chiffre(motif[j])) ++j;
    if (j == debut) return 0;
    const bool min_zero = motif.substr(debut, j - debut).find_first_not_of('0') == npos;
    if (j < motif.size() && motif[j] == ',') {
      ++j;
      while (j < motif.size() && chiffre(motif[j])) ++j;
    }
    if (j >= motif.size() || motif[j] != '}') return 0;
    zero = min_zero;
    n = j + 1 - i;
  } else {
    return 0;
  }
  if (i + n < motif.size() && (motif[i + n] == '?' || motif[i + n] == '+')) ++n;
  return n;
}

// Position du « ] » qui ferme la classe ouverte en `i` ; npos quand elle n'est pas fermée.
std::size_t fin_classe(std::string_view motif, std::size_t i) {
  std::size_t j = i + 1;
  if (j < motif.size() && motif[j] == '^') ++j;
  if (j < motif.size() && motif[j] == ']') ++j;
  while (j < motif.size()) {
    if (motif[j] == '\\') {
      j += 2;
      continue;
    }
    if (motif[j] == '[' && j + 1 < motif.size() && motif[j + 1] == ':') {
      const std::size_t f = motif.find(":]", j + 2);
      if (f == npos) return npos;
      j = f + 2;
      continue;
    }
    if (motif[j] == ']') return j;
    ++j;
  }
  return npos;
}

// Position de la parenthèse qui ferme le groupe ouvert en `i` (échappements et classes sautés) ; npos
// quand il n'est pas fermé.
std::size_t fin_groupe(std::string_view motif, std::size_t i) {
  int profondeur = 0;
  for (std::size_t j = i; j < motif.size(); ++j) {
    if (motif[j] == '\\') {
      ++j;
    } else if (motif[j] == '[') {
      j = fin_classe(motif, j);
      if (j == npos) return npos;
    } else if (motif[j] == '(') {
      ++profondeur;
    } else if (motif[j] == ')' && --profondeur == 0) {
      return j;
    }
  }
  return npos;
}

// Un élément du motif, sans son quantificateur : un caractère littéral, ou ce qui interrompt la suite des
// littéraux (groupe, classe, joker, ancre, classe échappée ou assertion).
struct Element {
  std::string lettre;  // le caractère littéral (UTF-8) ; vide : l'élément interrompt la suite
  std::size_t fin = 0;  // position qui suit l'élément
};

// Élément qui commence par une barre oblique inverse en `i`. Absent quand sa longueur est inconnue
// (caractère codé, propriété, référence…) ou que l'échappement n'est pas ASCII.
std::optional<Element> echappement(std::string_view motif, std::size_t i) {
  if (i + 1 >= motif.size()) return std::nullopt;
  const auto e = static_cast<unsigned char>(motif[i + 1]);
  if (e >= 0x80) return std::nullopt;
  if (!std::isalnum(e)) return Element{std::string(1, static_cast<char>(e)), i + 2};
  // Classe, assertion, caractère codé ou référence : seules les formes dont on connaît la longueur sont
  // sautées.
  if (e == 'x' || e == 'o' || e == 'p' || e == 'P' || e == 'N' || e == 'g' || e == 'k' || e == 'c' || chiffre(e))
    return std::nullopt;
  return Element{{}, i + 2};
}

// Élément qui commence en `i` ; absent au moindre doute.
std::optional<Element> element(std::string_view motif, std::size_t i) {
  switch (motif[i]) {
    case '|':  // alternative au premier niveau : aucun littéral n'est sûr
    case ')':
    // Un quantificateur sans rien avant lui, ou une accolade qui n'en est pas un : sa lecture dépend de
    // la version du moteur.
    case '*':
    case '+':
    case '?':
    case '{':
      return std::nullopt;
    case '(': {
      const std::size_t j = fin_groupe(motif, i);
      if (j == npos) return std::nullopt;
      return Element{{}, j + 1};
    }
    case '[': {
      const std::size_t j = fin_classe(motif, i);
      if (j == npos) return std::nullopt;
      return Element{{}, j + 1};
    }
    case '.':
    case '^':
    case '$':
      return Element{{}, i + 1};
    case '\\':
      return echappement(motif, i);
    default: {
      std::size_t j = i;  // un caractère UTF-8 entier
      texte::lire_point(motif, j);
      return Element{std::string(motif.substr(i, j - i)), j};
    }
  }
}

// Suites de caractères littéraux lues jusqu'ici : celle en cours et la plus longue déjà close.
class Suites {
 public:
  explicit Suites(bool sans_casse) : _sans_casse(sans_casse) {}

  // Ajoute un élément suivi d'un quantificateur de longueur `quantifie` (0 : sans) qui admet zéro
  // répétition ou non.
  void ajouter(const std::string& lettre, std::size_t quantifie, bool zero) {
    const bool non_ascii = !lettre.empty() && static_cast<unsigned char>(lettre[0]) >= 0x80;
    if (lettre.empty() || zero || (_sans_casse && non_ascii)) {
      _couper();
      return;
    }
    // Une lettre répétée n'est requise qu'une fois : la suite s'arrête après elle.
    _courant += lettre;
    if (quantifie > 0) _couper();
  }
  // La plus longue suite ; absente quand il n'y en a pas ou qu'elle contient U+FFFD (octets invalides
  // dans le motif).
  std::optional<std::string> resultat() {
    _couper();
    if (_meilleur.empty() || _meilleur.find("\xEF\xBF\xBD") != std::string::npos) return std::nullopt;
    return _meilleur;
  }

 private:
  void _couper() {
    if (_courant.size() > _meilleur.size()) _meilleur = _courant;
    _courant.clear();
  }
  bool _sans_casse;
  std::string _meilleur, _courant;
};

}  // namespace

std::optional<std::string> litteral_requis(std::string_view motif, bool sans_casse) {
  // Options en ligne, verbes et citations changent la lecture de tout ce qui suit.
  if (motif.find("(?") != npos || motif.find("(*") != npos || motif.find("\\Q") != npos) return std::nullopt;
  Suites suites(sans_casse);
  std::size_t i = 0;
  while (i < motif.size()) {
    const auto e = element(motif, i);
    if (!e) return std::nullopt;
    bool zero = false;
    const std::size_t q = quantificateur(motif, e->fin, zero);
    suites.ajouter(e->lettre, q, zero);
    i = e->fin + q;
  }
  return suites.resultat();
}

}  // namespace velmora::chercher
