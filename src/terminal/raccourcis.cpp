/*
 * Bindings stay in insertion order and a key is resolved by scanning them backwards, so position
 * in the vector alone decides precedence.
 */
#include "terminal/raccourcis.hpp"

#include <utility>

namespace velmora::terminal {

void Raccourcis::ajouter(Touche touche, Action action, Condition condition) {
  _liaisons.push_back({std::move(touche), std::move(action), std::move(condition)});
}

void Raccourcis::fusionner(const Raccourcis& autres) {
  _liaisons.insert(_liaisons.end(), autres._liaisons.begin(), autres._liaisons.end());
}

bool Raccourcis::traiter(const Touche& touche) const {
  for (auto it = _liaisons.rbegin(); it != _liaisons.rend(); ++it) {
    if (!(it->touche == touche)) continue;
    if (it->condition && !it->condition()) continue;
    // A binding with an empty action still takes the key, hiding older bindings for it.
    if (it->action) it->action(touche);
    return true;
  }
  return false;
}

}  // namespace velmora::terminal
