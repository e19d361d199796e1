// Client MCP (JSON-RPC 2.0) : l'interface commune des transports et la session cliente qui la
// parcourt. Les transports eux-mêmes : mcp/transport_stdio (flux standard d'un enfant) et
// mcp/transport_http (HTTP « streamable »). Tout ce qui est ici tourne sur le fil de la boucle
// (`Boucle`), sauf mention contraire.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "socle/json.hpp"

#include "mcp/boucle.hpp"

namespace velmora::mcp {

using Valeur = json::Valeur;
using Echeance = std::chrono::steady_clock::time_point;

// Version du protocole proposée à `initialize`, et celles qu'on accepte en réponse.
inline constexpr const char* VERSION_PROTOCOLE = "2025-06-18";
bool version_acceptee(const std::string& version);

// Texte d'un échec quand la connexion est fermée.
inline constexpr const char* CONNEXION_FERMEE = "connexion MCP fermée";

// Version négociée lue dans un résultat d'`initialize` (vide si absente ou non texte).
std::string version_du_resultat(const Valeur& resultat);

// Identifiant entier d'un message (absent pour une notification ou un identifiant non entier).
std::optional<std::int64_t> id_entier(const Valeur& message);

// Issue d'une opération : une valeur, ou le texte d'un échec.
struct Issue {
  std::optional<Valeur> valeur;
  std::string erreur;
  bool ok() const { return valeur.has_value(); }
  static Issue reussite(Valeur v) { return {std::move(v), {}}; }
  static Issue echec(std::string e) { return {std::nullopt, std::move(e)}; }
};
using Rappel = std::function<void(Issue)>;

// Un transport de messages JSON-RPC.
class Transport {
 public:
  virtual ~Transport() = default;
  struct Rappels {
    std::function<void(Valeur)> message;         // un message reçu
    std::function<void(std::string)> fermeture;  // le transport s'est fermé (texte de la cause)
    // Le transport a arrêté le serveur pour une faute de celui-ci (un message trop gros) : le texte de
    // la faute, juste avant `fermeture`.
    std::function<void(std::string)> faute;
  };
  // Ouvre le transport ; `pret` reçoit le texte vide, ou celui de l'échec.
  virtual void ouvrir(Rappels r, std::function<void(std::string)> pret) = 0;
  // Envoie un message ; `echec` reçoit le texte d'un échec propre à ce message (requête HTTP refusée,
  // réponse jamais venue…). Pour une requête, l'échec vaut réponse. `limite` borne ce que le transport
  // fait de lui-même pour obtenir la réponse (reprise d'un flux coupé) ; absente : ses propres bornes.
  virtual void envoyer(const Valeur& message, std::function<void(std::string)> echec,
                       std::optional<Echeance> limite) = 0;
  // Ferme et libère tout (enfant attendu, requêtes abandonnées) ; `fin` est appelé une fois.
  virtual void fermer(std::function<void()> fin) = 0;
  // Version négociée (HTTP : en-tête MCP-Protocol-Version des requêtes suivantes).
  virtual void version_negociee(const std::string&) {}
};

// Session cliente sur un transport.
class ClientSession : public std::enable_shared_from_this<ClientSession> {
 public:
  ClientSession(std::shared_ptr<Boucle> boucle, std::shared_ptr<Transport> transport);
  // Ouvre le transport et fait la poignée de main (`initialize` puis `notifications/initialized`).
  // `fin` reçoit le résultat d'`initialize` ou l'échec.
  void connecter(Rappel fin, std::optional<Echeance> limite = std::nullopt);
  // Une requête ; `fin` reçoit son `result`, ou l'échec (erreur JSON-RPC : son message).
  void requete(const std::string& methode, Valeur params, Rappel fin, std::optional<Echeance> limite = std::nullopt);
  void notifier(const std::string& methode, Valeur params);
  // `tools/list`, première page seulement : le résultat (objet avec `tools`).
  void lister_outils(Rappel fin, std::optional<Echeance> limite = std::nullopt);
  // `tools/call` : le résultat (objet) ; un résultat qui n'est pas un objet est un échec.
  void appeler_outil(const std::string& nom, Valeur arguments, Rappel fin,
                     std::optional<Echeance> limite = std::nullopt);
  // Ferme la session et son transport ; les requêtes en cours échouent. `fin` est appelé une fois.
  void fermer(std::function<void()> fin);
  // Reçoit le texte de la faute pour laquelle le transport a arrêté le serveur (voir `Rappels::faute`).
  void sur_faute(std::function<void(const std::string&)> f) { _sur_faute = std::move(f); }

 private:
  void _recevoir(Valeur message);
  void _terminer_tout(const std::string& cause);

  std::shared_ptr<Boucle> _boucle;
  std::shared_ptr<Transport> _transport;
  std::map<std::int64_t, Rappel> _en_cours;
  std::int64_t _prochain_id = 0;
  bool _fermee = false;
  std::string _cause_fermeture;
  std::function<void(const std::string&)> _sur_faute;
};

// Réponse du client à une requête du serveur : `ping` reçoit un résultat vide, toute autre méthode
// l'erreur -32601 (méthode inconnue).
Valeur reponse_a_requete_serveur(const Valeur& requete);

// Vrai quand ce client sait appeler l'outil `outil` (une entrée de tools/list) : faux pour un outil qui
// ne s'appelle qu'en tâche (`execution.taskSupport` "required"), fonction que le client n'annonce pas.
bool outil_appelable(const Valeur& outil);

}  // namespace velmora::mcp
