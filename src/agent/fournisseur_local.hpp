// Le fournisseur local : un client Ollama derrière l'interface des fournisseurs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "socle/json.hpp"

#include "agent/fournisseur_interface.hpp"
#include "agent/historique.hpp"

namespace velmora {

namespace ollama {
class Client;
}


class OllamaLocalProvider : public ModelProvider {
 public:
  // `client` donné : utilisé tel quel, `host` ne sert pas ; sinon un client neuf pour `host`, sans délai.
  explicit OllamaLocalProvider(std::string_view host, std::shared_ptr<ollama::Client> client = nullptr);
  // Exceptions : CloudError "invalid_tools" avant tout envoi ; ollama::ErreurReponse (« … (status code:
  // N) ») ; ollama::ErreurConnexion (serveur injoignable, ou appel coupé par `close`).
  ChatReply chat(const std::string& model, const json::Valeur& messages,
                 const std::optional<std::vector<OutilPtr>>& tools) override;
  ChatReply chat(const std::string& model, const Historique& history,
                 const std::optional<std::vector<OutilPtr>>& tools) override;
  // La réponse de /api/tags telle quelle (entrées portant `model`).
  json::Valeur list() override;
  // Ferme le client : un `chat` en cours sur un autre fil échoue aussitôt.
  void close() override;
  const std::shared_ptr<ollama::Client>& client() const { return _client; }

 private:
  std::shared_ptr<ollama::Client> _client;
};

// Un fournisseur local neuf à chaque appel.
ProviderPtr client_local(std::string_view host, std::shared_ptr<ollama::Client> client = nullptr);

}  // namespace velmora
