#include "agent/fournisseur_local.hpp"

#include "agent/fournisseur_schemas.hpp"
#include "agent/ollama.hpp"

namespace velmora {

using nlohmann::ordered_json;

OllamaLocalProvider::OllamaLocalProvider(std::string_view host, std::shared_ptr<ollama::Client> client)
    : _client(client ? std::move(client) : std::make_shared<ollama::Client>(host)) {}

ChatReply OllamaLocalProvider::chat(const std::string& model, const ordered_json& messages,
                                    const std::optional<std::vector<OutilPtr>>& tools) {
  std::optional<ordered_json> schemas;
  if (tools) schemas = tools->empty() ? ordered_json::array() : *_outils_pour_json(tools);
  ordered_json reponse = _client->chat(model, messages, schemas);
  ChatReply r;
  r.message = std::move(reponse["message"]);
  return r;
}

ChatReply OllamaLocalProvider::chat(const std::string& model, const Historique& history,
                                    const std::optional<std::vector<OutilPtr>>& tools) {
  std::optional<ordered_json> schemas;
  if (tools) schemas = tools->empty() ? ordered_json::array() : *_outils_pour_json(tools);
  ordered_json reponse = _client->chat(model, history.json(), schemas, history.identites());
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
