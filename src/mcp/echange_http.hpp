// Un échange HTTP avec un serveur MCP lu comme une suite de messages JSON-RPC : la réponse à un POST
// (corps JSON ou flux d'événements) ou un GET de flux (flux autonome du serveur, reprise d'un flux
// coupé). Les événements déjà vus (même id) et les réponses aux requêtes déjà finies sont écartés.
// Ces fonctions tournent sur les fils de travail du transport HTTP ; le `Registre` est partagé entre eux.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "mcp/transports.hpp"
#include "socle/http.hpp"

namespace velmora::mcp {

// Nombre d'ids d'événement retenus pour écarter les répétitions, et leur taille totale (les plus anciens
// sont oubliés).
inline constexpr std::size_t MAX_EVENEMENTS_RETENUS = 10000;
inline constexpr std::size_t MAX_OCTETS_EVENEMENTS_RETENUS = std::size_t{4} << 20;

// Ce que tous les flux d'une connexion partagent, d'un fil à l'autre.
class Registre {
 public:
  // Vrai la première fois qu'un id d'événement est vu.
  bool nouvel_evenement(const std::string& id);
  // La requête `id` est partie : sa réponse est attendue. `reveil` est levé quand cette réponse arrive
  // par un autre flux que celui de la requête.
  void attendre(std::int64_t id, std::shared_ptr<std::atomic<bool>> reveil);
  // La réponse à `id` arrive (`par_son_flux` : sur le flux de sa requête). Vrai si elle était attendue :
  // elle est alors à livrer, et ne le sera qu'une fois.
  bool prendre(std::int64_t id, bool par_son_flux);
  bool attendue(std::int64_t id) const;
  void oublier(std::int64_t id);
  // Dernier délai de reconnexion annoncé par le serveur (champ SSE `retry`, millisecondes).
  void noter_retry(long ms);
  std::optional<long> retry() const;

 private:
  mutable std::mutex _m;
  std::unordered_set<std::string> _evenements;
  std::deque<std::string> _ordre_evenements;
  std::size_t _octets_evenements = 0;
  std::map<std::int64_t, std::shared_ptr<std::atomic<bool>>> _attendues;
  std::optional<long> _retry;
};

struct OptionsEchange {
  std::optional<std::int64_t> attendu;    // la réponse que cet échange attend
  std::optional<std::string> capture;     // id (texte) d'une réponse gardée pour l'appelant, non livrée
  bool arreter_a_la_reponse = false;      // fini dès que la réponse attendue est passée (GET de reprise)
  std::function<void(const std::string&)> session;  // en-tête Mcp-Session-Id d'une réponse 2xx
  std::function<void(Valeur)> livrer;     // un message pour la session
  std::function<void(long)> sur_statut;   // statut de la réponse finale, dès ses en-têtes reçus
};

struct Echange {
  http::Reponse reponse;        // issue de transport, statut ; corps entier quand le statut n'est pas 2xx
  bool flux = false;            // réponse 2xx en text/event-stream
  bool corps_invalide = false;  // réponse 2xx non vide qui n'est ni un flux ni du JSON
  bool trop_gros = false;       // un message (corps, événement) a passé MAX_MESSAGE : l'échange est coupé
  std::size_t evenements = 0;   // événements reçus sur ce flux
  std::string dernier_id;       // dernier id d'événement reçu sur ce flux (vide : aucun)
  std::optional<long> retry;    // champ `retry` de ce flux
  bool reponse_vue = false;     // la réponse attendue est passée sur ce flux
  std::optional<Valeur> capturee;
};

// Fait l'échange sur la connexion `c` ; les messages à livrer passent par `o.livrer`, dans l'ordre.
// Ne lève pas pour un échec de transport (voir `reponse`).
Echange echanger(http::Connexion& c, http::Requete r, Registre& registre, const OptionsEchange& o);

// Message d'un corps d'erreur JSON-RPC ({"error": {"message": …}}), vide s'il n'y en a pas.
std::string message_erreur_http(const std::string& corps);

}  // namespace velmora::mcp
