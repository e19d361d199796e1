// Client MCP (JSON-RPC 2.0) et ses deux transports : les flux standard d'un enfant, et HTTP
// « streamable » (POST de chaque message, réponse JSON ou flux d'événements, id de session gardé).
// Tout ce qui est ici tourne sur le fil de la boucle (`Boucle`), sauf mention contraire.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/boucle.hpp"
#include "socle/http.hpp"
#include "socle/processus.hpp"

namespace velmora::mcp {

using Valeur = nlohmann::ordered_json;

// Version du protocole proposée à `initialize`, et celles qu'on accepte en réponse.
inline constexpr const char* VERSION_PROTOCOLE = "2025-06-18";
bool version_acceptee(const std::string& version);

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
    std::function<void(Valeur)> message;            // un message reçu
    std::function<void(std::string)> fermeture;     // le transport s'est fermé (texte de la cause)
  };
  // Ouvre le transport ; `pret` reçoit le texte vide, ou celui de l'échec.
  virtual void ouvrir(Rappels r, std::function<void(std::string)> pret) = 0;
  // Envoie un message ; `echec` reçoit le texte d'un échec propre à ce message (requête HTTP refusée,
  // réponse jamais venue…). Pour une requête, l'échec vaut réponse.
  virtual void envoyer(const Valeur& message, std::function<void(std::string)> echec) = 0;
  // Ferme et libère tout (enfant attendu, requêtes abandonnées) ; `fin` est appelé une fois.
  virtual void fermer(std::function<void()> fin) = 0;
  // Version négociée (HTTP : en-tête MCP-Protocol-Version des requêtes suivantes).
  virtual void version_negociee(const std::string&) {}
};

// Environnement d'un serveur enfant : HOME, LOGNAME, PATH, SHELL, TERM et USER du programme (ceux qui
// sont posés et dont la valeur ne commence pas par « () »), puis les variables configurées par-dessus.
processus::Environnement environnement_enfant(const std::map<std::string, std::string>& configure);

struct ParametresStdio {
  std::string command;
  std::vector<std::string> args;
  std::optional<std::map<std::string, std::string>> env;  // absent : aucune variable ajoutée
  std::optional<std::string> cwd;                         // absent : le dossier courant
};
std::shared_ptr<Transport> transport_stdio(std::shared_ptr<Boucle> boucle, ParametresStdio p);

struct ParametresHttp {
  std::string url;
  http::Entetes entetes;  // envoyés avec chaque requête
};
std::shared_ptr<Transport> transport_http(std::shared_ptr<Boucle> boucle, ParametresHttp p);

// Session cliente sur un transport.
class ClientSession : public std::enable_shared_from_this<ClientSession> {
 public:
  ClientSession(std::shared_ptr<Boucle> boucle, std::shared_ptr<Transport> transport);
  // Ouvre le transport et fait la poignée de main (`initialize` puis `notifications/initialized`).
  // `fin` reçoit le résultat d'`initialize` ou l'échec.
  void connecter(Rappel fin);
  // Une requête ; `fin` reçoit son `result`, ou l'échec (erreur JSON-RPC : son message).
  void requete(const std::string& methode, Valeur params, Rappel fin);
  void notifier(const std::string& methode, Valeur params);
  // `tools/list`, première page seulement : le résultat (objet avec `tools`).
  void lister_outils(Rappel fin);
  // `tools/call` : le résultat (objet) ; un résultat qui n'est pas un objet est un échec.
  void appeler_outil(const std::string& nom, Valeur arguments, Rappel fin);
  // Ferme la session et son transport ; les requêtes en cours échouent. `fin` est appelé une fois.
  void fermer(std::function<void()> fin);

 private:
  void recevoir(Valeur message);
  void terminer_tout(const std::string& cause);

  std::shared_ptr<Boucle> boucle_;
  std::shared_ptr<Transport> transport_;
  std::map<std::int64_t, Rappel> en_cours_;
  std::int64_t prochain_id_ = 0;
  bool fermee_ = false;
  std::string cause_fermeture_;
};

}  // namespace velmora::mcp
