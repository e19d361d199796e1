// Lecture des messages JSON-RPC reçus d'un serveur MCP. Un message peut porter un très long texte (le
// résultat d'un outil : plusieurs mégaoctets) : ses longues chaînes sont décodées à part, d'un trait, et
// le reste du message, devenu court, est lu par `json::parse`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

// Cause de l'échec d'une requête dont la réponse est du JSON bien formé mais imbriqué au-delà de la
// borne de lecture (celle de `json::parse`).
inline constexpr const char* MESSAGE_TROP_IMBRIQUE = "message du serveur MCP trop imbriqué (plus de 1000 niveaux)";

// Lit un texte JSON complet, comme `json::lire` : même valeur, mêmes refus (absent en cas d'échec, la
// raison dans `refus` s'il est donné).
std::optional<json::Valeur> lire_message(std::string_view texte, json::Refus* refus = nullptr);

// Ce que devient un message refusé pour son imbrication (`json::Refus::trop_profond`).
struct MessageRefuse {
  // La réponse d'erreur JSON-RPC qui en tient lieu : l'échec, avec `MESSAGE_TROP_IMBRIQUE`, de la
  // requête que son identifiant (entier) désigne.
  std::optional<json::Valeur> reponse;
  // Son identifiant ne se lit pas (absent, nul, structuré, ou un lot de messages) : on ne sait à quoi
  // il répond.
  bool illisible = false;
};
// Examine le texte d'un message refusé pour son imbrication. Une requête ou une notification du serveur
// (il porte `method`), ou un identifiant qui n'est pas un entier, ne répond à aucune requête du client :
// ni réponse, ni `illisible`.
MessageRefuse examiner_refuse(std::string_view texte);

// Réponse d'erreur JSON-RPC à la requête `id`, de message `cause`.
json::Valeur reponse_en_echec(std::int64_t id, const std::string& cause);

}  // namespace velmora::mcp
