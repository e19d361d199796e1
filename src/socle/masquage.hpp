// Masquage des secrets dans ce qui est montré à l'écran : clés qui nomment un secret, URL dont les
// identifiants et les valeurs de requête de ces clés sont remplacés par « *** ».
#pragma once

#include <string>
#include <string_view>

namespace velmora::masquage {

// Vrai pour une clé (de requête, d'environnement) qui nomme un secret : son nom, sans égard à la casse,
// contient token, key, secret, pass, auth, sig, cred, session ou code.
bool cle_secrete(std::string_view cle);

// L'URL telle qu'on la montre : « schéma://utilisateur:secret@hôte » devient « schéma://***@hôte », et
// la valeur non vide d'une clé de requête secrète devient « *** » ; le reste est gardé octet pour octet.
std::string url_masquee(std::string_view url);

}  // namespace velmora::masquage
