// Contexte TLS des connexions HTTPS sortantes (service cloud, téléchargements) : le paquet d'AC de
// confiance.
#pragma once

#include <optional>
#include <string>

namespace velmora {

// Contexte TLS d'une connexion : vérification du certificat et du nom d'hôte toujours active ;
// `ca` : le paquet d'AC de confiance, absent pour le magasin du système.
struct ContexteTls {
  std::optional<std::string> ca{};
};
// `paquet` donné : ce paquet ; sinon celui du programme (cacert.pem à côté de l'exécutable ou dans
// ../Resources) ; un paquet introuvable ou illisible laisse le magasin du système.
ContexteTls _contexte_ssl(const std::optional<std::string>& paquet = std::nullopt);

}  // namespace velmora
