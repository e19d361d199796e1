// Échecs de transfert (libcurl) dits en français : la cause seule, sans le texte anglais de libcurl,
// pour ce que le programme rapporte lui-même (serveur MCP injoignable, connexion coupée…).
#pragma once

#include <string>

namespace velmora::erreurs_transfert {

// La cause en français d'un échec de transfert : `code` est le code rendu par libcurl (CURLcode),
// `erreur_os` l'errno que libcurl rapporte pour la connexion (0 : aucun). Un code hors de la table
// est dit par son numéro.
std::string cause(int code, long erreur_os);

// Vrai quand `code` (CURLcode) est un échec de la couche TLS : poignée de main, certificat, clés.
bool echec_tls(int code);

}  // namespace velmora::erreurs_transfert
