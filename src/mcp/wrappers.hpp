// Outils MCP offerts au modèle comme outils d'agent : un descripteur par outil d'un serveur connecté,
// sous son nom qualifié, avec le schéma d'entrée du serveur (légèrement normalisé) et sa description.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "socle/json.hpp"

#include "agent/outil.hpp"
#include "mcp/enregistrements.hpp"

namespace velmora::mcp {

class McpManager;

// Noms des marques que portent les outils MCP (champs `schema_mcp` et `description_mcp` du descripteur).
inline constexpr const char* ATTR_PARAMETERS = "_velmora_tool_parameters";
inline constexpr const char* ATTR_DESCRIPTION = "_velmora_tool_description";

// Un outil par outil des serveurs connectés, dans l'ordre de `manager.tools()`. La liste ne suit pas
// les rechargements suivants. Chaque outil garde le gestionnaire : celui-ci doit lui survivre.
std::vector<OutilPtr> outils_mcp(McpManager& manager);
std::vector<OutilPtr> outils_mcp(const std::shared_ptr<McpManager>& manager);

// --- Fonctions internes, exposées pour les tests ---
OutilPtr _fabriquer(McpManager& manager, const McpToolInfo& info);
// Schéma envoyé au modèle : objet vide si le schéma est absent, vide ou pas un objet ; `type`
// "object" ajouté quand il manque à un schéma qui a des `properties` ; `properties` ajouté à un
// schéma de type "object" qui n'en a pas. Rien d'autre ne change.
json::Valeur _schema_llm(const json::Valeur& schema);
// Les arguments sans les membres de premier niveau dont la valeur est null.
json::Valeur _sans_null(const json::Valeur& arguments);
// Texte de documentation : description, « Args: » et une ligne par propriété, « Returns: ».
std::string _docstring(const std::string& description, const json::Valeur& schema);

}  // namespace velmora::mcp
