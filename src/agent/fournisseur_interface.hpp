// Fournisseurs de modèle : l'interface commune, sa réponse, ses opérations de tour et les erreurs du
// cloud.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "socle/json.hpp"

#include "agent/historique.hpp"
#include "agent/outil.hpp"
#include "socle/reglages.hpp"

namespace velmora {

// La seule erreur du service cloud : message français pour l'utilisateur, code court, statut HTTP.
class CloudError : public std::runtime_error {
 public:
  explicit CloudError(const std::string& message, std::string code = "cloud_error", int status = 0)
      : std::runtime_error(message), code(std::move(code)), status(status) {}
  std::string code;
  int status;
};

// Corps d'une réponse de succès du service qui n'est pas de l'UTF-8 valide (ce n'est pas une CloudError).
class ErreurDecodage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Lecture du flux de réponse interrompue (délai d'attente dépassé, connexion coupée) : remonte telle
// quelle, ce n'est pas une CloudError.
class ErreurFlux : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Réglage d'environnement inutilisable (VELMORA_CLOUD_TIMEOUT, URL sans schéma) ; le message nomme la
// variable ou l'URL fautive.
using reglages::ReglageInvalide;

// Réponse d'un appel `chat` : `message` est un objet avec `role`, `content`, et `tool_calls`
// (liste d'objets {"function": {"name", "arguments"}}) quand le modèle appelle des outils.
struct ChatReply {
  json::Valeur message = json::Valeur::object();
  // La forme « mapping » du message (clés role, content, tool_calls, tool_name).
  json::Valeur model_dump() const { return message; }
};

// Opérations de tour du cloud ; seuls les fournisseurs cloud les offrent.
class ToursCloud {
 public:
  virtual ~ToursCloud() = default;
  virtual std::string ouvrir_tour() = 0;
  virtual void clore_tour() = 0;
  virtual void annuler_tour(std::optional<std::string> turn_id = std::nullopt) = 0;
};

// L'interface d'un fournisseur de modèle.
class ModelProvider {
 public:
  virtual ~ModelProvider() = default;
  // Un appel au modèle. `messages` est l'historique de l'agent ; `tools` absent pour un appel sans outils.
  // Peut être appelé par plusieurs fils à la fois ; `close` depuis un autre fil fait échouer aussitôt
  // un appel en cours (fournisseur local).
  virtual ChatReply chat(const std::string& model, const json::Valeur& messages,
                         const std::optional<std::vector<OutilPtr>>& tools) = 0;
  // Le même appel sur l'historique d'un agent (lu sur le fil qui le mène) : un fournisseur qui écrit
  // l'historique y reconnaît, par leur identité, les entrées déjà écrites lors d'appels précédents.
  virtual ChatReply chat(const std::string& model, const Historique& history,
                         const std::optional<std::vector<OutilPtr>>& tools) {
    return chat(model, history.json(), tools);
  }
  // Les modèles offerts : objet dont `models` liste des entrées portant `model`.
  virtual json::Valeur list() = 0;
  virtual void close() = 0;
  // Les opérations de tour, ou nullptr quand le fournisseur n'en a pas.
  virtual ToursCloud* tours() { return nullptr; }
};

using ProviderPtr = std::shared_ptr<ModelProvider>;

}  // namespace velmora
