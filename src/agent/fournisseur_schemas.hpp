// Schémas d'outils envoyés au modèle : conversion d'un descripteur d'outil en schéma « function ».
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/fournisseur.hpp"
#include "agent/outil.hpp"

namespace velmora {

// Schéma « function » d'une fonction outil sans marques MCP, tel que le convertisseur d'Ollama le fait :
// description = documentation avant sa ligne « Args: » ; une propriété {type, description} par
// paramètre ; `required` = paramètres sans défaut dont le type n'admet pas l'absence (omis si vide).
nlohmann::ordered_json convert_function_to_tool(const Outil& f);

// La liste des schémas envoyée au modèle, dans l'ordre des outils ; absente pour une liste absente ou
// vide. Les outils MCP gardent le schéma d'entrée de leur serveur (copie : la marque n'est jamais touchée).
// Exceptions : CloudError « Outil Cloud non sérialisable. » (code "invalid_tools") pour une entrée nulle.
std::optional<nlohmann::ordered_json> _outils_pour_json(const std::optional<std::vector<OutilPtr>>& tools);

}  // namespace velmora
