// Schémas d'outils envoyés au modèle : conversion d'un descripteur d'outil en schéma « function ».
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "socle/json.hpp"

#include "agent/fournisseur_interface.hpp"
#include "agent/outil.hpp"

namespace velmora {

// Schéma « function » d'une fonction outil sans marques MCP, tel que le convertisseur d'Ollama le fait :
// description = documentation avant sa ligne « Args: » ; une propriété {type, description} par
// paramètre ; `required` = paramètres sans défaut dont le type n'admet pas l'absence (omis si vide).
json::Valeur convert_function_to_tool(const Outil& f);

// La liste des schémas envoyée au modèle, dans l'ordre des outils ; absente pour une liste absente ou
// vide. Les outils MCP gardent le schéma d'entrée de leur serveur (copie : la marque n'est jamais touchée).
// Exceptions : CloudError « Outil Cloud non sérialisable. » (code "invalid_tools") pour une entrée nulle.
std::optional<json::Valeur> _outils_pour_json(const std::optional<std::vector<OutilPtr>>& tools);

// Les mêmes schémas, partagés et non recopiés : une liste d'outils déjà vue (mêmes outils, même ordre)
// n'est pas reconvertie. nullptr pour une liste vide. Sûr depuis plusieurs fils. Exceptions : comme
// `_outils_pour_json`.
std::shared_ptr<const json::Valeur> schemas_outils(const std::vector<OutilPtr>& tools);

}  // namespace velmora
