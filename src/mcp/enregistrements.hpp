// Enregistrements par lesquels le reste du programme voit les serveurs MCP : un outil d'un serveur
// connecté et l'état d'un serveur configuré.
#pragma once

#include <string>

#include "socle/json.hpp"

namespace velmora::mcp {

// Un outil d'un serveur connecté, dans l'ordre où le serveur le liste.
struct McpToolInfo {
  std::string server{};       // nom du serveur tel que configuré (non normalisé)
  std::string name{};         // nom de l'outil tel que listé
  std::string description{};  // vide quand le serveur n'en donne pas
  json::Valeur input_schema = json::Valeur::object();

  // « mcp_ » + nom de serveur normalisé + « _ » + nom d'outil normalisé.
  std::string qualified() const;
};

// État d'un serveur configuré après le dernier démarrage ou rechargement.
struct McpServerStatus {
  std::string name{};
  bool enabled = true;
  std::string state{};      // "disabled", "connected", "error" ou « en attente d'acceptation »
  std::string transport{};  // "http" ou "stdio"
  int tools = 0;            // outils listés à la connexion
  std::string error{};      // texte de l'échec quand `state` vaut "error" ; en attente : comment accepter
};

// Transport d'une entrée : "http" quand elle a une URL (`url_http`, config.hpp), sinon "stdio".
std::string transport_de(const json::Valeur& entree);

// Membre `cle` d'une entrée en texte, sans blancs autour : vide quand il est absent, null, ou un
// texte, une liste ou un objet vides.
std::string texte_membre(const json::Valeur& entree, const char* cle);

}  // namespace velmora::mcp
