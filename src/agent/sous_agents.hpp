// Sous-agents : l'outil `task` qui confie un travail autonome à un agent neuf (exploration,
// implémentation ou vérification) sur le même espace, le même modèle et le même client, avec un jeu
// d'outils réduit selon son type ; et les lots de plusieurs `task` d'une même réponse du modèle, menés
// côte à côte sur au plus quatre fils, résultats rendus dans l'ordre des appels.
//
// Le module ne prend aucun verrou : ce que les enfants partagent (client du modèle, événement
// d'annulation, rappels du parent, politique de confirmation) est sûr entre fils par ailleurs.
#pragma once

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

// Les trois types de sous-agent, triés.
inline constexpr std::array<std::string_view, 3> TYPES_TASK = {"explore", "implement", "verify"};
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

// Retire du registre de l'enfant les outils que son type ne peut pas utiliser.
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
