// Aides de sortie des commandes « / » : `out`, l'unique appel d'impression des gestionnaires, la
// taille compacte `fmt_size` et le compte des tours de l'utilisateur.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/commandes/session.hpp"
#include "socle/json.hpp"

namespace velmora::commandes {

// Imprime un message : dans le journal pendant la session plein écran (suivi d'une ligne vide quand
// `err` est faux) ; sinon sur la sortie standard suivi d'une ligne vide, ou sur l'erreur standard sans
// ligne vide quand `err` est vrai.
// Exceptions : std::system_error quand l'écriture échoue.
void out(std::string_view text, bool err = false);

// « 512o », « 2Ko », « 5Mo » : quotient entier, pas d'unité au-dessus du Mo.
std::string fmt_size(std::int64_t n);

// Nombre d'entrées de la conversation dont le rôle est « user ».
std::int64_t user_turns(const Session& session);
// Même compte sur une copie de l'historique déjà prise.
std::int64_t user_turns(const json::Valeur& history);

// Le texte d'un contenu montré au terminal : vide pour une valeur absente ou null, la forme texte
// sinon, caractères de contrôle rendus visibles (fins de ligne et tabulations gardées).
std::string texte_sur(const json::Valeur& valeur);

}  // namespace velmora::commandes
