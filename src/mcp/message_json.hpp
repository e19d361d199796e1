// Lecture des messages JSON-RPC reçus d'un serveur MCP. Un message peut porter un très long texte (le
// résultat d'un outil : plusieurs mégaoctets) : ses longues chaînes sont décodées à part, d'un trait, et
// le reste du message, devenu court, est lu par `json::parse`.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "socle/json.hpp"

namespace velmora::mcp {

// Plus grand message reçu d'un serveur MCP (une ligne sur stdio, un corps HTTP, un événement d'un
// flux) ; au-delà, la lecture est coupée et le message, jamais gardé en entier, fait échouer le serveur
// (stdio) ou l'appel (HTTP) avec `MESSAGE_TROP_GROS`.
inline constexpr std::size_t MAX_MESSAGE = std::size_t{64} << 20;
inline constexpr const char* MESSAGE_TROP_GROS = "message du serveur MCP trop gros (plus de 64 Mo)";
static_assert(MAX_MESSAGE == std::size_t{64} << 20, "le texte de MESSAGE_TROP_GROS dit la borne");

// Lit un texte JSON complet, comme `json::parse` : même valeur, mêmes refus (absent en cas d'échec).
std::optional<json::Valeur> lire_message(std::string_view texte);

}  // namespace velmora::mcp
