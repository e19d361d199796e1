// Liaisons de touches : une touche, une condition facultative et une action. Les liaisons ajoutées
// plus tard l'emportent sur celles d'avant pour la même touche ; une liaison dont la condition est
// fausse laisse passer la touche aux précédentes puis aux touches d'édition par défaut.
#pragma once

#include <functional>
#include <vector>

#include "terminal/evenement.hpp"

namespace velmora::terminal {

class Raccourcis {
 public:
  using Action = std::function<void(const Touche&)>;
  using Condition = std::function<bool()>;

  // Lie `touche` à `action`, active quand `condition` (absente : toujours) est vraie.
  void ajouter(Touche touche, Action action, Condition condition = {});
  // Ajoute après les siennes les liaisons de `autres`, qui l'emportent donc.
  void fusionner(const Raccourcis& autres);
  // Exécute la plus récente liaison active pour `touche`. Sortie : vrai si une liaison l'a prise.
  // Exceptions : celles de la condition ou de l'action.
  bool traiter(const Touche& touche) const;
  bool vide() const { return _liaisons.empty(); }

 private:
  struct Liaison {
    Touche touche;
    Action action;
    Condition condition;
  };
  std::vector<Liaison> _liaisons;
};

}  // namespace velmora::terminal
