// Le plan de tâches (todos) d'un agent : liste ordonnée d'étapes que le modèle écrit et lit par ses
// deux outils, et que le reste du système lit seulement. En mémoire seulement ; aucun verrou.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "socle/json.hpp"

#include "agent/outil.hpp"

namespace velmora {

// Les quatre statuts valides (test d'appartenance seulement).
inline constexpr const char* STATUTS[] = {"pending", "in_progress", "completed", "cancelled"};

// Une todo : `id`, `content` (400 caractères au plus), `status` (l'un de STATUTS).
struct Todo {
  std::string id;
  std::string content;
  std::string status;
  // L'objet {"id", "content", "status"}, dans cet ordre.
  json::Valeur en_json() const;
};

// Résultat de l'analyse d'une valeur `todos` : la liste des todos, ou le message d'erreur.
using TodosOuErreur = std::variant<std::vector<Todo>, std::string>;

// Analyse une valeur `todos` (texte JSON, liste, objet {"todos": …} ; null = absent) sans rien changer.
TodosOuErreur _parser_todos(const json::Valeur& todos);

class Plan {
 public:
  Plan() = default;

  // Retire toutes les todos (l'objet reste le même).
  void clear();
  bool vide() const;
  // Copies des todos, dans l'ordre du plan, chacune objet {"id", "content", "status"}.
  std::vector<json::Valeur> items() const;
  // « Plan: » puis une ligne « - [status] id: content » par todo, coupé aux `max_car` premiers
  // caractères ; texte vide pour un plan vide (ou `max_car` ≤ 0).
  std::string render(std::int64_t max_car = 1200) const;
  // Le JSON des todos : {"todos": [...]} sur une ligne, non-ASCII gardé.
  std::string lire() const;
  // Valide `todos` et met à jour le plan (fusion par id, ou remplacement quand `merge` est faux).
  // Sortie : `lire()` après la mise à jour, ou {"error": message} avec le plan inchangé.
  std::string ecrire(const json::Valeur& todos, bool merge = true);

 private:
  std::vector<Todo> _items;
};

// Documentations des deux outils du plan (description et paramètres donnés au modèle).
extern const char* const DOC_TODO_WRITE;
extern const char* const DOC_TODO_READ;

// Les deux outils du plan, `todo_write` puis `todo_read`, liés à `plan` pour toute leur vie (chaque
// appel fait une nouvelle paire).
// `todo_write(todos, merge=True)` : `todos` sans type déclaré (toute valeur), `merge` booléen pris par
// la règle de vérité (le texte "false" compte vrai) ; rend `plan->ecrire(todos, merge)`.
// `todo_read()` : rend `plan->lire()`.
std::vector<OutilPtr> outils_plan(const std::shared_ptr<Plan>& plan);

}  // namespace velmora
