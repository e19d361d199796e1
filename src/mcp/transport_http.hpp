// Transport MCP en HTTP « streamable » : chaque message part dans un POST (réponse JSON ou flux
// d'événements), sur une connexion gardée d'un message à l'autre ; un flux coupé avant la réponse est
// repris par GET avec Last-Event-ID ; le flux autonome du serveur (GET) est ouvert après la poignée de
// main, et rien d'autre ne part avant que le serveur l'ait accepté ou refusé, un court instant au plus ;
// une session expirée (404, ou 400 « No valid session ID ») est remplacée par une nouvelle
// (`initialize`), une fois par expiration, et ses requêtes renvoyées ; la fermeture annonce la fin de
// session (DELETE).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mcp/transports.hpp"
#include "socle/http.hpp"

namespace velmora::mcp {

struct ParametresHttp {
  std::string url;
  http::Entetes entetes;              // envoyés avec chaque requête
  std::optional<std::string> ca;      // paquet d'AC (PEM ou chemin) ; absent : celui du système
};
std::shared_ptr<Transport> transport_http(std::shared_ptr<Boucle> boucle, ParametresHttp p);

}  // namespace velmora::mcp
