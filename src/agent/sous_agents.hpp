// Sous-agents : l'outil `task` qui confie un travail autonome à un agent neuf (exploration,
// implémentation ou vérification) sur le même espace, le même modèle et le même client, avec un jeu
// d'outils réduit selon son type ; et les lots de plusieurs `task` d'une même réponse du modèle, menés
// côte à côte sur au plus quatre fils, résultats rendus dans l'ordre des appels.
//
// Le module ne prend aucun verrou : ce que les enfants partagent (client du modèle, événement
// d'annulation, rappels du parent, politique de confirmation) est sûr entre fils par ailleurs.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "socle/json.hpp"

#include "agent/agent.hpp"
#include "agent/messages.hpp"
#include "agent/outil.hpp"

namespace velmora {

// Les outils qui changent des fichiers (`OUTILS_MUTATION`) qu'un sous-agent garde.
enum class OutilsEcriture { aucun, run_seul, tous };

// Une sorte de sous-agent : son nom (le `type` de `task`), les outils d'écriture qu'il garde (sans
// aucun, il est aussi en lecture seule), et les libellés de ses traces dans la console.
struct SorteSousAgent {
  std::string_view nom;
  OutilsEcriture ecriture;
  std::string_view prefixe;  // devant le titre des traces de ses outils (« Exploration · Lecture »)
  std::string_view verbe;    // résumé de la trace de `task`
  std::string_view detail;   // détail de la trace de `task`
};

// Les sortes de sous-agent, une ligne chacune, triées par nom : tout ce qui les énumère en est tiré
// (les types permis de `task`, les outils retirés à l'enfant, les libellés des traces).
inline constexpr std::array<SorteSousAgent, 3> SORTES_SOUS_AGENTS{{
    {"explore", OutilsEcriture::aucun, "Exploration", "explorer", "Explorer (lecture seule)"},
    {"implement", OutilsEcriture::tous, "Mise en œuvre", "mettre en œuvre", "Mettre en œuvre (écrire)"},
    {"verify", OutilsEcriture::run_seul, "Vérification", "vérifier", "Vérifier (tests / commandes)"},
}};

// La sorte nommée `nom`, ou rien.
constexpr const SorteSousAgent* sorte_sous_agent(std::string_view nom) {
  for (const SorteSousAgent& s : SORTES_SOUS_AGENTS)
    if (s.nom == nom) return &s;
  return nullptr;
}

// Les noms des sortes, triés.
inline constexpr auto TYPES_TASK = [] {
  std::array<std::string_view, SORTES_SOUS_AGENTS.size()> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = SORTES_SOUS_AGENTS[i].nom;
  return t;
}();
static_assert(std::is_sorted(TYPES_TASK.begin(), TYPES_TASK.end()), "sortes de sous-agent à garder triées");
// Borne haute du budget de tours d'un enfant.
inline constexpr std::int64_t MAX_ROUNDS_ENFANT = 12;
// Borne haute du nombre de fils d'un lot.
inline constexpr std::size_t MAX_TASKS_PARALLELES = 4;

// Documentation de l'outil `task` (description et paramètres donnés au modèle).
extern const char* const DOC_TASK;

// L'outil `task` lié à `agent_parent` (une liste d'un élément). L'outil garde une référence au parent :
// il vit dans le registre du parent et ne doit pas lui survivre.
std::vector<OutilPtr> outils_task(Agent& agent_parent);

// Mène une tâche : contrôle sa demande, construit l'enfant, lui pose la requête et rend le résultat.
// Entrées : `demande`, objet aux clés facultatives `type` (défaut « explore »), `prompt`, `description`.
// Sortie : le texte JSON d'une ligne {"type", "description", "summary", "modified"}, ou un objet
//   d'erreur (type inconnu, prompt requis, appel depuis un sous-agent, annulation, échec de l'enfant).
// Exceptions : un échec pendant la construction ou la préparation de l'enfant, ou levé par le rappel
//   de statut, sort tel quel.
// Effets de bord : ceux de l'enfant (fichiers de l'espace, rappels du parent, appels au modèle).
std::string _une_tache(Agent& agent_parent, const json::Valeur& demande);

// Retire du registre de l'enfant les outils que sa sorte ne peut pas utiliser (`task`, et les outils
// d'écriture qu'elle ne garde pas) ; rien d'autre pour un type inconnu.
void _preparer_enfant(Agent& enfant, std::string_view ctype);

// L'enveloppe qui rapporte les événements d'outil de l'enfant sous le nom « type:outil » ; vide quand
// `on_tool` est absent.
OnTool _prefixer_tool(std::shared_ptr<const OnTool> on_tool, const std::string& ctype);

// Mène les appels `task` de `appels` (les autres sont sautés) : sur le fil appelant quand il n'y en a
// qu'un, en lot sur au plus MAX_TASKS_PARALLELES fils sinon.
// Sortie : un texte de résultat par appel `task`, dans l'ordre de ces appels.
std::vector<std::string> executer_appels_task(Agent& agent_parent, const Appels& appels);

// Mène des demandes de tâche : une seule → son résultat tel quel (fil appelant) ; plusieurs →
// {"tasks": [...]} avec, dans l'ordre des demandes, le résultat lu comme JSON ou {"raw": texte}.
// Exceptions : std::invalid_argument pour une liste vide.
std::string executer_tasks(Agent& agent_parent, const std::vector<json::Valeur>& appels);

// Vrai quand `texte` est présent, non vide et se lit comme du JSON.
bool _json_ok(const std::optional<std::string>& texte);

}  // namespace velmora
