// Commande /model de la session.
#pragma once

#include <string>
#include <vector>

#include "cli/commandes/session.hpp"

namespace velmora::commandes {

// Gestionnaire de « /model » ; écrit par `out`, ne lève rien sur une entrée de l'invite.
void model(Session& session, const std::vector<std::string>& args);

}  // namespace velmora::commandes
