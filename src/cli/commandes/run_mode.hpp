// Commande /run : montre et change la façon dont l'agent demande avant une commande shell (le mode de
// la politique run de la session) et efface les motifs approuvés pour la session.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/commandes/session.hpp"

namespace velmora::commandes {

// /run [ask|auto|smart|clear] : sans argument, l'état de la politique ; un mode est posé et
// enregistré (refusé en lecture seule) ; « clear » vide les motifs de la session.
void run_mode_cmd(Session& session, const std::vector<std::string>& args);
// Le bloc d'état de la politique de la session.
void _afficher(Session& session);
// La ligne d'aide d'un mode (deux espaces seules pour un mode inconnu).
void _aide_mode(std::string_view mode);

}  // namespace velmora::commandes
