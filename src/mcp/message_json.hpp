// Lecture des messages JSON-RPC reçus d'un serveur MCP. Un message peut porter un très long texte (le
// résultat d'un outil : plusieurs mégaoctets) : ses longues chaînes sont décodées à part, d'un trait, et
// le reste du message, devenu court, est lu par `json::parse`.
#pragma once

#include <optional>
#include <string_view>

#include "socle/json.hpp"

namespace velmora::mcp {

// Lit un texte JSON complet, comme `json::parse` : même valeur, mêmes refus (absent en cas d'échec).
std::optional<json::Valeur> lire_message(std::string_view texte);

}  // namespace velmora::mcp
