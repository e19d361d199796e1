// Commande /cloud de la session.
#pragma once

#include <string>
#include <vector>

#include "cli/commandes/session.hpp"

namespace velmora::commandes {

// Gestionnaire de « /cloud » ; écrit par `out`, ne lève rien sur une entrée de l'invite.
void cloud_cmd(Session& session, const std::vector<std::string>& args);

}  // namespace velmora::commandes
