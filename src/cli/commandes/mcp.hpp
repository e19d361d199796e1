// Commande /mcp de la session : état et configuration des serveurs MCP, ajout, retrait, activation,
// outils et rechargement. Sortie en texte simple par `out`.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "socle/json.hpp"

#include "cli/commandes/session.hpp"

namespace velmora::commandes {

// Gère les serveurs MCP (list, add, remove, enable, tools…).
void mcp_cmd(Session& session, const std::vector<std::string>& args);

// --- Pièces internes, exposées pour les tests ----------------------------------------------
namespace cmd_mcp {
// Le gestionnaire de la session, ou nullptr après la ligne « Client MCP indisponible… ».
mcp::McpManager* _manager(Session& session);
// Les mots sans « -w », « --ws », « --workspace », et vrai quand l'un d'eux était là.
std::pair<std::vector<std::string>, bool> _workspace_flag(const std::vector<std::string>& args);
// Après une modification : rechargement, outils de l'agent reconstruits, avertissements.
void _apres_mutation(Session& session);
void _status(Session& session);
void _list(Session& session);
// Ce que lance une entrée, tel que la liste le montre : « url=<URL masquée> » (`masquage::url_masquee`)
// ou « cmd=<commande> <args> ».
// Non assaini : l'appelant assainit la ligne entière.
std::string _cible(const json::Valeur& entree);
// Description courte d'un outil : rognée, sauts de ligne en blancs, 80 caractères au plus.
std::string _description_courte(std::string_view description);
}  // namespace cmd_mcp

}  // namespace velmora::commandes
