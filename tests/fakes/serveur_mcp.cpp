/*
 * Builds the texts and JSON-RPC messages a test puts in the scripted MCP server's replies.
 */
#include "fakes/serveur_mcp.hpp"

namespace velmora::test {

using Valeur = json::Valeur;

std::string evenement(const std::string& id, const Valeur& m) {
  std::string e;
  if (!id.empty()) e += "id: " + id + "\n";
  // The empty line ends the event for the client's stream reader; an `id:` line appears only when
  // `id` is non-empty.
  return e + "event: message\ndata: " + m.dump() + "\n\n";
}

Valeur resultat_texte(const Valeur& id, const std::string& texte) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"content", {{{"type", "text"}, {"text", texte}}}}}}};
}

Valeur requete_serveur(const std::string& id, const std::string& methode) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", methode}, {"params", Valeur::object()}};
}

}  // namespace velmora::test
