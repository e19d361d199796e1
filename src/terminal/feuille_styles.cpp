/*
 * Turns style texts that mix classes and inline attributes into final styles, using an ordered
 * rule list and a cache keyed by the text. The mutex guards the cache, while resolving reads the
 * rules outside it, so rules must be settled before threads share the sheet. Changing the rules
 * empties the cache, since its entries were computed from the old list.
 */
#include "terminal/feuille_styles.hpp"

#include <algorithm>
#include <set>

namespace velmora::terminal {

namespace {

constexpr std::size_t CACHE_MAX = 4096;

// « a.b.c » donne « a », « a.b », « a.b.c ».
void developper(std::string_view nom, std::set<std::string, std::less<>>& classes) {
  std::size_t p = 0;
  while (true) {
    const std::size_t point = nom.find('.', p);
    classes.emplace(nom.substr(0, point));
    if (point == std::string_view::npos) break;
    p = point + 1;
  }
}

}  // namespace

FeuilleStyles::FeuilleStyles(const std::vector<std::pair<std::string, std::string>>& regles) {
  for (const auto& [selecteur, texte] : regles) ajouter(selecteur, texte);
}

// Copies the rules alone: a mutex cannot be copied, and the cache refills on demand.
FeuilleStyles::FeuilleStyles(const FeuilleStyles& autre) : _regles(autre._regles) {}

FeuilleStyles& FeuilleStyles::operator=(const FeuilleStyles& autre) {
  if (this != &autre) {
    std::lock_guard l(_verrou);
    _regles = autre._regles;
    _cache.clear();
  }
  return *this;
}

void FeuilleStyles::ajouter(std::string_view selecteur, std::string_view texte_style) {
  Regle r;
  std::size_t i = 0;
  while (i < selecteur.size()) {
    while (i < selecteur.size() && selecteur[i] == ' ') ++i;
    std::size_t j = i;
    while (j < selecteur.size() && selecteur[j] != ' ') ++j;
    if (j > i) r.classes.emplace_back(selecteur.substr(i, j - i));
    i = j;
  }
  r.partiel = lire_partiel(texte_style);
  std::lock_guard l(_verrou);
  _regles.push_back(std::move(r));
  _cache.clear();
}

Style FeuilleStyles::resoudre(std::string_view texte_style) const {
  {
    std::lock_guard l(_verrou);
    if (auto it = _cache.find(texte_style); it != _cache.end()) return it->second;
  }
  Style s;
  std::set<std::string, std::less<>> classes;
  std::vector<bool> appliquee(_regles.size(), false);
  auto correspond = [&](const Regle& r) {
    // A rule with no classes, as from a blank selector, would pass `all_of` trivially and hit
    // everything, hence the first test.
    return !r.classes.empty() &&
           std::all_of(r.classes.begin(), r.classes.end(), [&](const std::string& c) { return classes.count(c) > 0; });
  };
  for (const auto& m : lire_style(texte_style)) {
    if (m.classes.empty()) {
      m.partiel.appliquer(s);
      continue;
    }
    for (const auto& c : m.classes) developper(c, classes);
    for (std::size_t k = 0; k < _regles.size(); ++k) {
      // A rule fires once, when its last required class turns up. With rule `a b`, the text
      // `class:a #fff class:b` applies #fff first and the rule after it, so the rule wins where
      // they overlap.
      if (!appliquee[k] && correspond(_regles[k])) {
        _regles[k].partiel.appliquer(s);
        appliquee[k] = true;
      }
    }
  }
  std::lock_guard l(_verrou);
  // Computed outside the lock, so two threads may resolve the same text; `emplace` keeps the first
  // entry. A full cache is dropped whole, which costs recomputation but bounds memory.
  if (_cache.size() >= CACHE_MAX) _cache.clear();
  _cache.emplace(std::string(texte_style), s);
  return s;
}

FeuilleStyles FeuilleStyles::fusionner(const FeuilleStyles& a, const FeuilleStyles& b) {
  FeuilleStyles f(a);
  f._regles.insert(f._regles.end(), b._regles.begin(), b._regles.end());
  return f;
}

}  // namespace velmora::terminal
