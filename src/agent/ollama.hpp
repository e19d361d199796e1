// Client de l'API HTTP d'Ollama (/api/chat sans flux, /api/tags) sur libcurl. Plusieurs appels peuvent
// tourner à la fois ; `close` depuis un autre fil fait échouer aussitôt les appels en cours.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "socle/json.hpp"

namespace velmora::ollama {

// Réponse d'erreur du serveur : « <texte du serveur> (status code: N) ».
class ErreurReponse : public std::runtime_error {
 public:
  ErreurReponse(std::string error, int status_code);
  std::string error;
  int status_code;
};

// Serveur injoignable, connexion coupée ou client fermé.
class ErreurConnexion : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Adresse de base d'un hôte donné comme l'accepte Ollama : « hote », « hote:port », « http(s)://… ».
// Sans schéma : http et port 11434 ; vide : http://127.0.0.1:11434.
std::string normaliser_hote(std::string_view host);

class Client {
 public:
  explicit Client(std::string_view host);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Un appel /api/chat sans flux. `tools` : schémas déjà au format « function » (absent : pas d'outils).
  // `identites` (facultatif) : l'identité de chaque message (voir json::MemoireElements) ; un message
  // déjà envoyé sous la même identité n'est pas réécrit.
  // Sortie : la réponse entière du serveur (objet JSON, `message` compris).
  // Exceptions : ErreurReponse pour un statut d'erreur ; ErreurConnexion pour un serveur injoignable,
  // une connexion coupée ou un client fermé.
  json::Valeur chat(const std::string& model, const json::Valeur& messages,
                              const std::optional<json::Valeur>& tools,
                              std::span<const std::uint64_t> identites = {}) const;
  // Le même appel, les schémas passés sans copie (nullptr : pas d'outils).
  json::Valeur chat(const std::string& model, const json::Valeur& messages,
                              const json::Valeur* tools, std::span<const std::uint64_t> identites = {}) const;
  // /api/tags : {"models": [...]} tel que le serveur le rend. Exceptions : comme `chat`.
  json::Valeur list() const;
  // Ferme le client : les appels en cours échouent aussitôt, les suivants aussi.
  void close();
  bool ferme() const { return _ferme.load(); }
  const std::string& base() const { return _base; }

 private:
  // `corps` : morceaux du corps envoyés bout à bout (aucun : pas de corps).
  json::Valeur _appeler(const char* methode, const char* chemin, std::vector<std::string_view> corps) const;

  std::string _base;
  std::atomic<bool> _ferme{false};
  // Formes écrites des messages déjà envoyés : l'historique revient entier à chaque appel.
  mutable json::MemoireElements _memoire_messages;
};

}  // namespace velmora::ollama
