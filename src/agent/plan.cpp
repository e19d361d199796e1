// Le plan de tâches : analyse des todos, fusion par id, rendu et JSON.
#include "agent/plan.hpp"

#include <unordered_map>

#include "socle/json.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora {

using Json = json::Valeur;

namespace {

// Applied as a cut once an entry has passed its checks: a longer content is shortened, not
// refused.
constexpr std::size_t MAX_CONTENT = 400;

using reglages::vrai;

// Forme texte d'une valeur d'entrée (absente ou fausse : texte vide).
std::string texte_entree(const Json& entree, const char* cle) {
  // A false value reads like a missing key, so the parser reports such an id or content as
  // required.
  auto it = entree.find(cle);
  if (it == entree.end() || !vrai(*it)) return "";
  return texte::texte_de(*it);
}

// The comparison is exact, so the caller trims and lowercases first: " Completed " is accepted
// only because _parser_todos turns it into "completed".
bool statut_valide(const std::string& s) {
  for (const char* st : STATUTS)
    if (s == st) return true;
  return false;
}

std::string erreur(const std::string& message) {
  Json e = Json::object();
  e["error"] = message;
  return json::dumps(e);
}

}  // namespace

Json Todo::en_json() const {
  Json o = Json::object();
  o["id"] = id;
  o["content"] = content;
  o["status"] = status;
  return o;
}

// The first bad entry ends the analysis with its message and no partial list comes out, which lets
// ecrire leave the plan untouched on failure.
TodosOuErreur _parser_todos(const Json& todos) {
  // Null means absent, unlike an empty list: [] is valid and, with merge false, empties the plan.
  if (todos.is_null()) return std::string("todos requis");
  Json valeur;
  if (todos.is_string()) {
    // The text is decoded once. If it decodes to null or to another string, the list check below
    // refuses it.
    auto lu = json::parse(todos.get_ref<const std::string&>());
    if (!lu) return std::string("todos: JSON invalide");
    valeur = std::move(*lu);
  } else {
    valeur = todos;
  }
  if (valeur.is_object() && valeur.contains("todos")) {
    // The inner value is copied out first, because assigning to valeur destroys the object that
    // holds it.
    Json dedans = valeur["todos"];
    valeur = std::move(dedans);
  }
  if (!valeur.is_array()) return std::string("todos: liste attendue");
  std::vector<Todo> sortie;
  for (const auto& entree : valeur) {
    if (!entree.is_object()) return std::string("todos: chaque entrée doit être un objet");
    Todo t;
    t.id = texte::trim(texte_entree(entree, "id"));
    t.content = texte::trim(texte_entree(entree, "content"));
    auto it = entree.find("status");
    std::string statut = (it == entree.end() || !vrai(*it)) ? "pending" : texte::texte_de(*it);
    t.status = texte::minuscules(texte::trim(statut));
    if (t.id.empty()) return std::string("todos: id requis");
    if (t.content.empty()) return std::string("todos: content requis");
    if (!statut_valide(t.status)) return "todos: status invalide (" + t.status + ")";
    t.content = texte::debut(t.content, MAX_CONTENT);
    sortie.push_back(std::move(t));
  }
  return sortie;
}

void Plan::clear() { _items.clear(); }

bool Plan::vide() const { return _items.empty(); }

std::vector<Json> Plan::items() const {
  std::vector<Json> v;
  v.reserve(_items.size());
  for (const auto& t : _items) v.push_back(t.en_json());
  return v;
}

std::string Plan::render(std::int64_t max_car) const {
  // Zero and negative limits must stop here: cast to size_t, -1 would become a huge limit and
  // nothing would be cut.
  if (_items.empty() || max_car <= 0) return "";
  std::string s = "Plan:";
  for (const auto& t : _items) s += "\n- [" + t.status + "] " + t.id + ": " + t.content;
  return texte::debut(s, static_cast<std::size_t>(max_car));
}

std::string Plan::lire() const {
  Json o = Json::object();
  o["todos"] = Json::array();
  for (const auto& t : _items) o["todos"].push_back(t.en_json());
  return json::dumps(o);
}

std::string Plan::ecrire(const Json& todos, bool merge) {
  auto analyse = _parser_todos(todos);
  // Nothing in _items has been touched yet, so this return keeps the old plan whole.
  if (auto* message = std::get_if<std::string>(&analyse)) return erreur(*message);
  auto& nouvelles = std::get<std::vector<Todo>>(analyse);
  if (!merge) {
    _items = std::move(nouvelles);
    return lire();
  }
  // Maps each id to an index rather than a pointer, since push_back may move the elements of
  // _items.
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < _items.size(); ++i) position[_items[i].id] = i;
  for (auto& t : nouvelles) {
    auto it = position.find(t.id);
    if (it != position.end()) {
      // The whole entry is replaced in its old place; content and status both come from the new
      // one.
      _items[it->second] = std::move(t);
    } else {
      // Recorded before the push, while size() is still the future index and t.id has not been
      // moved away. With a plan a, b and an input b, c, c, the first c gets index 2 and the second
      // one overwrites it there.
      position[t.id] = _items.size();
      _items.push_back(std::move(t));
    }
  }
  return lire();
}

// --- Outils du plan ---------------------------------------------------------------

const char* const DOC_TODO_WRITE =
    "Crée ou met à jour le plan de tâches de la requête.\n"
    "\n"
    "Utilise un plan (≥2 todos) avant d'écrire plusieurs fichiers.\n"
    "Status : pending, in_progress, completed, cancelled.\n"
    "\n"
    "Args:\n"
    "    todos: Liste d'objets {id, content, status}, ou JSON équivalent.\n"
    "    merge: True = fusionner par id ; False = remplacer tout le plan.";

const char* const DOC_TODO_READ = "Lit le plan de tâches courant (id, content, status).";

std::vector<OutilPtr> outils_plan(const std::shared_ptr<Plan>& plan) {
  auto ecrire = std::make_shared<Outil>();
  ecrire->nom = "todo_write";
  ecrire->documentation = DOC_TODO_WRITE;
  ecrire->parametres = {
      {.nom = "todos", .type = "", .defaut = std::nullopt,
       .description = "Liste d'objets {id, content, status}, ou JSON équivalent."},
      {.nom = "merge", .type = "bool", .defaut = Json(true),
       .description = "True = fusionner par id ; False = remplacer tout le plan."},
  };
  // The captured shared_ptr keeps the plan alive as long as either tool exists.
  ecrire->fn = [plan](const Json& args) {
    const Json todos = args.contains("todos") ? args.at("todos") : Json();
    // `merge` arrive tel que le modèle l'a envoyé : seule sa valeur de vérité compte.
    const bool merge = !args.contains("merge") || vrai(args.at("merge"));
    return plan->ecrire(todos, merge);
  };

  auto lire = std::make_shared<Outil>();
  lire->nom = "todo_read";
  lire->documentation = DOC_TODO_READ;
  lire->fn = [plan](const Json&) { return plan->lire(); };
  return {ecrire, lire};
}

}  // namespace velmora
