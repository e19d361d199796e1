/*
 * Adapts an ollama::Client to the common provider interface. Both chat overloads choose the tool
 * schemas through schemas_envoyes, call the client and keep only the "message" member of its
 * answer; listing and closing are passed straight on.
 */
#include "agent/fournisseur_local.hpp"

#include "agent/fournisseur_schemas.hpp"
#include "agent/ollama.hpp"

namespace velmora {

using ordered_json = velmora::json::Valeur;

// A supplied client is used as it is and host is then ignored; host matters only when a client has
// to be created here.
OllamaLocalProvider::OllamaLocalProvider(std::string_view host, std::shared_ptr<ollama::Client> client)
    : _client(client ? std::move(client) : std::make_shared<ollama::Client>(host)) {}

namespace {

// Les schémas envoyés : absents sans liste, tableau vide pour une liste vide, sinon ceux de la mémoire
// partagée (`garde` les tient en vie le temps de l'appel).
const ordered_json* schemas_envoyes(const std::optional<std::vector<OutilPtr>>& tools,
                                    std::shared_ptr<const ordered_json>& garde) {
  // Static because its address is returned and must outlive the call.
  static const ordered_json VIDE = ordered_json::array();
  if (!tools) return nullptr;
  if (tools->empty()) return &VIDE;
  garde = schemas_outils(*tools);
  return garde.get();
}

}  // namespace

ChatReply OllamaLocalProvider::chat(const std::string& model, const ordered_json& messages,
                                    const std::optional<std::vector<OutilPtr>>& tools) {
  // Declared before the call because the schemas travel as a raw pointer, which stays valid only
  // while this owner lives.
  std::shared_ptr<const ordered_json> garde;
  ordered_json reponse = _client->chat(model, messages, schemas_envoyes(tools, garde));
  ChatReply r;
  r.message = std::move(reponse["message"]);
  return r;
}

ChatReply OllamaLocalProvider::chat(const std::string& model, const Historique& history,
                                    const std::optional<std::vector<OutilPtr>>& tools) {
  std::shared_ptr<const ordered_json> garde;
  // The identities accompany the same history, letting the client recognise entries from earlier
  // calls; the overload above passes none.
  ordered_json reponse = _client->chat(model, history.json(), schemas_envoyes(tools, garde), history.identites());
  ChatReply r;
  r.message = std::move(reponse["message"]);
  return r;
}

ordered_json OllamaLocalProvider::list() { return _client->list(); }

void OllamaLocalProvider::close() { _client->close(); }

ProviderPtr client_local(std::string_view host, std::shared_ptr<ollama::Client> client) {
  return std::make_shared<OllamaLocalProvider>(host, std::move(client));
}

}  // namespace velmora
