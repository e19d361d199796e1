// Sous-agents : l'outil `task`, une tâche menée par un enfant, et les lots de tâches en parallèle.
#include "agent/sous_agents.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>

#include <pthread.h>

#include "agent/annulation.hpp"
#include "agent/registre.hpp"
#include "securite.hpp"
#include "socle/json.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora {

using Json = json::Valeur;

namespace {

constexpr std::size_t MAX_DESCRIPTION = 80;
// The threshold is higher than the cut, so a summary just over the limit loses a visible part:
// 2450 characters stay whole, while 2501 become 2400 plus "…".
constexpr std::size_t MAX_SUMMARY = 2500;
constexpr std::size_t COUPE_SUMMARY = 2400;
constexpr std::size_t MAX_MODIFIES = 40;

// La forme texte de `demande[cle]`, ou `defaut` quand la clé manque ou que sa valeur est fausse.
std::string texte_ou(const Json& demande, const char* cle, const std::string& defaut) {
  if (!demande.is_object()) return defaut;
  auto it = demande.find(cle);
  if (it == demande.end() || !reglages::vrai(*it)) return defaut;
  return texte::texte_de(*it);
}

// Used for refusals decided before any child exists.
std::string erreur_seule(const std::string& message) {
  Json e = Json::object();
  e["error"] = message;
  return json::dumps(e);
}

// Used once the child has run; the type and description tell the parent which task of a batch
// failed.
std::string erreur_enfant(const std::string& message, const std::string& ctype, const std::string& description) {
  Json e = Json::object();
  e["error"] = message;
  e["type"] = ctype;
  e["description"] = description;
  return json::dumps(e);
}

// Résultats des demandes de tâche, dans leur ordre, menées sur au plus MAX_TASKS_PARALLELES fils. Une tâche qui
// lève un échec ordinaire donne le texte d'erreur {"error", "tool": "task"} dans sa case ; un échec
// qui n'est pas une std::exception (interruption clavier, fin demandée) ressort une fois tous les fils
// rejoints.
// Exceptions : std::invalid_argument quand `demandes` est vide.
std::vector<std::string> lot(Agent& parent, const std::vector<Json>& demandes) {
  const std::size_t n = demandes.size();
  const std::size_t fils = std::min(MAX_TASKS_PARALLELES, n);
  // Without demands no thread would start, so the empty case is an error of the caller rather than
  // an empty result.
  if (fils == 0) throw std::invalid_argument("lot de tâches vide");
  // Both vectors have their final size before the threads start and each index is written by one
  // thread only, so no lock is needed and results stay in demand order.
  std::vector<std::string> cases(n);
  std::vector<std::exception_ptr> autres(n);
  // The post-increment gives each index to exactly one thread. With two threads and three demands,
  // they take 0 and 1, and whichever finishes first takes 2; an index of n or more ends the loop.
  std::atomic<std::size_t> suivante{0};
  // Captures by reference, so what it uses is declared outside the block below and outlives the
  // threads joined there.
  auto travailleur = [&] {
    ::pthread_setname_np(::pthread_self(), "velmora-tache");
    // Chaque tâche part, dans l'ordre des demandes, dès qu'un fil se libère.
    for (std::size_t i = suivante++; i < n; i = suivante++) {
      // An exception leaving a thread's function would terminate the process, hence a handler for
      // every type.
      try {
        cases[i] = _une_tache(parent, demandes[i]);
      } catch (const std::exception& e) {
        cases[i] = registre::texte_erreur(e.what(), "task");
      } catch (...) {
        autres[i] = std::current_exception();
      }
    }
  };
  {
    // Les fils sont rejoints à la sortie du bloc, même quand la création de l'un d'eux échoue.
    std::vector<std::jthread> pool;
    pool.reserve(fils);
    for (std::size_t k = 0; k < fils; ++k) pool.emplace_back(travailleur);
  }
  // The first one in demand order is rethrown, not the first in time; the results of the other
  // tasks are then lost.
  for (auto& e : autres)
    if (e) std::rethrow_exception(e);
  return cases;
}

}  // namespace

const char* const DOC_TASK =
    "Lance un sous-agent autonome (sans l'historique parent).\n"
    "\n"
    "        Types :\n"
    "            explore — lecture seule (cartographier, chercher).\n"
    "            implement — écrire / éditer des fichiers.\n"
    "            verify — lire et lancer run (tests, compile).\n"
    "\n"
    "        Args:\n"
    "            type: explore | implement | verify.\n"
    "            prompt: Brief complet et autonome pour le sous-agent.\n"
    "            description: Titre court (traces CLI).\n"
    "        ";

std::vector<OutilPtr> outils_task(Agent& agent_parent) {
  auto o = std::make_shared<Outil>();
  o->nom = "task";
  o->documentation = DOC_TASK;
  // Every parameter has a default, so the registry does not refuse a call without a prompt;
  // _une_tache answers it with "prompt requis".
  o->parametres = {
      {.nom = "type", .type = "str", .defaut = Json("explore"), .description = "explore | implement | verify."},
      {.nom = "prompt", .type = "str", .defaut = Json(""),
       .description = "Brief complet et autonome pour le sous-agent."},
      {.nom = "description", .type = "str", .defaut = Json(""), .description = "Titre court (traces CLI)."},
  };
  // A plain pointer is kept, so the parent agent must outlive the returned tool.
  Agent* parent = &agent_parent;
  o->fn = [parent](const Json& args) {
    Json demande = Json::object();
    // A missing key is stored as null, which texte_ou later replaces with its default.
    for (const char* cle : {"type", "prompt", "description"})
      demande[cle] = args.contains(cle) ? args.at(cle) : Json();
    // A list of one demand takes the direct path of executer_tasks, so the answer is the task's
    // own JSON without a "tasks" wrapper.
    return executer_tasks(*parent, {demande});
  };
  return {o};
}

OnTool _prefixer_tool(std::shared_ptr<const OnTool> on_tool, const std::string& ctype) {
  // Returning an empty function, rather than a wrapper around nothing, lets the child see that
  // there is no callback and avoids calling an empty one.
  if (!on_tool || !*on_tool) return {};
  // The captured pointer keeps the parent's callback alive while the child runs. A call to `run`
  // by a verify child is reported as "verify:run".
  return [on_tool, ctype](const std::string& phase, const std::string& nom, const Json& data) {
    (*on_tool)(phase, ctype + ":" + nom, data);
  };
}

// Narrows the child's registry by removing tools, so it must run before the child's first request.
void _preparer_enfant(Agent& enfant, std::string_view ctype) {
  auto noms = enfant.tools->names();
  if (std::find(noms.begin(), noms.end(), "task") != noms.end()) enfant.tools->remove("task");
  const SorteSousAgent* sorte = sorte_sous_agent(ctype);
  // An unknown type also stops here with its write tools intact; _une_tache has already refused
  // such types.
  if (sorte == nullptr || sorte->ecriture == OutilsEcriture::tous) return;
  // A type without write access loses every name in this list; the remaining case loses all but
  // `run`. Names absent from the registry are ignored by remove.
  for (std::string_view n : OUTILS_MUTATION)
    if (sorte->ecriture == OutilsEcriture::aucun || n != "run") enfant.tools->remove(std::string(n));
}

// Every refusal is returned as JSON text before a child is built. Only the child's request runs
// inside the try, so an exception raised while setting it up goes to the caller.
std::string _une_tache(Agent& agent_parent, const Json& demande) {
  const std::string ctype = texte::minuscules(texte::trim(texte_ou(demande, "type", "explore")));
  const std::string prompt = texte::trim(texte_ou(demande, "prompt", ""));
  // Without a description the type serves as title, so executer_appels_task can pass an empty one.
  const std::string description = texte::debut(texte::trim(texte_ou(demande, "description", ctype)), MAX_DESCRIPTION);

  const SorteSousAgent* sorte = sorte_sous_agent(ctype);
  if (sorte == nullptr) {
    Json e = Json::object();
    e["error"] = "type inconnu: " + ctype;
    // The accepted types are listed so that the model can correct its call.
    e["types"] = Json::array();
    for (auto t : TYPES_TASK) e["types"].push_back(std::string(t));
    return json::dumps(e);
  }
  if (prompt.empty()) return erreur_seule("prompt requis");
  // Second barrier against nesting, besides the removal of `task` from the child's registry.
  if (agent_parent._est_sous_agent) return erreur_seule("un sous-agent ne peut pas appeler task");
  // Parent and child share this same object, so a cancellation set on it during the task concerns
  // both. The parent may have none, in which case the child gets a fresh one.
  std::shared_ptr<Annulation> annulation = agent_parent._cancel.get();
  if (!annulation) annulation = std::make_shared<Annulation>();
  if (annulation->is_set()) return erreur_seule("requête interrompue");

  // Un enfant d'un parent en lecture seule est en lecture seule, quel que soit son type.
  const bool lecture_seule = agent_parent.read_only || sorte->ecriture == OutilsEcriture::aucun;
  // The parent's callbacks are read once, so the whole task uses the same ones even if the parent
  // changes them meanwhile.
  OnTool on_tool = _prefixer_tool(agent_parent.on_tool.get(), ctype);
  std::shared_ptr<const OnStatus> on_status = agent_parent.on_status.get();
  std::shared_ptr<const OnBeforeTool> on_before_tool = agent_parent.on_before_tool.get();

  OptionsAgent o;
  o.workspace = agent_parent.workspace;
  o.model = agent_parent.model;
  o.client = agent_parent.client();
  // The smaller limit wins, so a child never gets more rounds than its parent.
  o.max_rounds = std::min(MAX_ROUNDS_ENFANT, agent_parent.max_rounds);
  o.context_char_budget = agent_parent.context_char_budget;
  o.read_only = lecture_seule;
  o.sandbox = agent_parent.sandbox;
  o.sandbox_network = agent_parent.sandbox_network;
  o.sandbox_backend = agent_parent.sandbox_backend;
  o.on_tool = std::move(on_tool);
  if (on_status) o.on_status = *on_status;
  if (on_before_tool) o.on_before_tool = *on_before_tool;
  o.voisins = agent_parent.voisins;
  std::shared_ptr<Agent> enfant = Agent::files(std::move(o));

  // These fields are set after construction but before ask, so the child's only request runs with
  // them in place.
  enfant->_est_sous_agent = true;
  enfant->_cancel.set(annulation);
  enfant->_cloud = agent_parent._cloud.load();
  enfant->_tour_ouvert = false;
  // The client comes from the parent, so the child must not count as its owner.
  enfant->_owns_client = false;
  _preparer_enfant(*enfant, ctype);

  // A description made only of blanks is empty after trimming, and "…" stands in for it.
  if (on_status && *on_status)
    (*on_status)("sous-agent " + ctype + ": " + (description.empty() ? std::string("…") : description));

  std::string reponse;
  try {
    // The prompt is the only text handed over here, which is why it must be self-contained.
    reponse = enfant->ask(prompt);
  } catch (const AgentInterrupted&) {
    // Caught ahead of the general handler so that an interruption gets its own message instead of
    // the exception's text.
    return erreur_enfant("sous-agent interrompu", ctype, description);
  } catch (const std::exception& e) {
    return erreur_enfant(e.what(), ctype, description);
  }

  std::string summary = texte::trim(reponse);
  if (texte::longueur(summary) > MAX_SUMMARY) summary = texte::debut(summary, COUPE_SUMMARY) + "…";
  const std::vector<std::string>& modifies = enfant->_modifies;
  // Keeps the last entries of the list: with 45 files, depart is 5 and entries 5 to 44 are
  // returned.
  const std::size_t depart = modifies.size() > MAX_MODIFIES ? modifies.size() - MAX_MODIFIES : 0;
  Json r = Json::object();
  r["type"] = ctype;
  r["description"] = description;
  r["summary"] = summary;
  r["modified"] = Json::array();
  for (std::size_t i = depart; i < modifies.size(); ++i) r["modified"].push_back(modifies[i]);
  return json::dumps(r);
}

// The result has one text per `task` call, in order, not one per call received: for run, task A,
// run, task B it holds A then B. The caller has to match them up on that basis.
std::vector<std::string> executer_appels_task(Agent& agent_parent, const Appels& appels) {
  std::vector<Json> demandes;
  for (const auto& [nom, arguments] : appels) {
    if (nom != "task") continue;
    // Arguments that are not an object count as empty. The conditional yields a temporary, which
    // the const reference keeps alive to the end of the iteration.
    const Json& args = arguments.is_object() ? arguments : Json::object();
    Json demande = Json::object();
    demande["type"] = texte_ou(args, "type", "explore");
    demande["prompt"] = texte_ou(args, "prompt", "");
    demande["description"] = texte_ou(args, "description", "");
    demandes.push_back(std::move(demande));
  }
  // Needed before lot, which throws on an empty list.
  if (demandes.empty()) return {};
  // A single task runs on the calling thread. Unlike in lot, an exception leaving _une_tache is
  // not turned into error text here.
  if (demandes.size() == 1) return {_une_tache(agent_parent, demandes.front())};
  return lot(agent_parent, demandes);
}

// One demand returns its bare result and several return {"tasks": [...]}; an empty list ends in
// the exception thrown by lot.
std::string executer_tasks(Agent& agent_parent, const std::vector<Json>& appels) {
  if (appels.size() == 1) return _une_tache(agent_parent, appels.front());
  std::vector<std::string> cases = lot(agent_parent, appels);
  Json r = Json::object();
  r["tasks"] = Json::array();
  for (const std::string& t : cases) {
    if (t.empty()) continue;
    if (_json_ok(t)) {
      // Parsed again so that the result is nested as an object rather than as an escaped string;
      // the check just above guarantees a value to dereference.
      r["tasks"].push_back(*json::parse(t));
    } else {
      Json brut = Json::object();
      brut["raw"] = t;
      r["tasks"].push_back(std::move(brut));
    }
  }
  return json::dumps(r);
}

// Accepts any JSON value, not only objects: "12" passes, while an absent or empty text does not.
bool _json_ok(const std::optional<std::string>& texte) {
  if (!texte || texte->empty()) return false;
  return json::parse(*texte).has_value();
}

}  // namespace velmora
