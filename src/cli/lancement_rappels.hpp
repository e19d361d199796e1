// Les rappels que la ligne de commande donne à l'agent : `_on_tool`, qui montre le début et la fin de
// chaque appel d'outil sur la console, et la confirmation des commandes `run` que fabrique
// `_fabriquer_before_tool`, qui ne laisse partir une commande qu'avec l'accord de la politique run et,
// quand elle le demande, de l'utilisateur.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "socle/json.hpp"

#include "agent/agent.hpp"
#include "agent/registre.hpp"
#include "run_policy.hpp"

namespace velmora::cli {

// Relaie un événement d'outil à la console : « start » → show_tool_start, toute autre phase →
// show_tool_done. Le nom est passé tel quel (préfixe d'un sous-agent compris).
void _on_tool(const std::string& phase, const std::string& name, const json::Valeur& data);

// Ligne de statut montrée sous la fin d'un appel d'outil qui a continué après l'annulation de la requête
// (une commande que l'annulation n'atteint pas) : l'échec que sa trace montre peut-être (délai dépassé,
// code de sortie) suit l'interruption.
inline constexpr std::string_view APRES_INTERRUPTION = "a continué après l'interruption";

// `_on_tool`, puis, à la fin d'un appel, `APRES_INTERRUPTION` quand `annulee` dit la requête annulée.
OnTool _on_tool_suivi(std::function<bool()> annulee);

// La question posée avant une commande : vrai laisse partir la commande. Reçoit le texte de la
// commande, l'interrupteur `plain` et la politique de la session.
using ConfirmerRun =
    std::function<bool(const std::string& commande, bool plain, const std::shared_ptr<RunPolicy>& policy)>;
// La question de la console (`console::confirmer_run`).
bool confirmer_par_console(const std::string& commande, bool plain, const std::shared_ptr<RunPolicy>& policy);

// Fabrique le rappel `on_before_tool` de l'agent.
// Entrées : `plain` ; `policy`, la politique partagée avec la session (tenue, jamais copiée) ;
// `outils` rend le registre de l'agent au moment de l'appel, dont l'alignement des arguments donne la
// commande que `run` exécutera ; `confirmer` pose la question.
// Sortie : un rappel qui rend vrai pour tout autre outil que « run », et pour « run » la réponse de
// `confirmer` sur la commande alignée (texte vide quand l'alignement échoue : jamais accordée en silence).
OnBeforeTool _fabriquer_before_tool(bool plain, std::shared_ptr<RunPolicy> policy,
                                    std::function<std::shared_ptr<Tools>()> outils,
                                    ConfirmerRun confirmer = confirmer_par_console);

// La commande qu'un appel `run` exécutera : la valeur `command` des arguments alignés par le registre,
// en texte ; vide quand le registre n'a pas d'outil « run » ou que l'alignement échoue.
std::string commande_alignee(const Tools* outils, const json::Valeur& args);

}  // namespace velmora::cli
