// Commande /config : les réglages de la session et les variables d'environnement d'où l'agent tire
// ses valeurs par défaut.
#pragma once

#include <string>
#include <vector>

#include "cli/commandes/session.hpp"

namespace velmora::commandes {

// /config [show] : le bloc de onze lignes ; toute autre sous-commande donne une ligne d'erreur.
void config(Session& session, const std::vector<std::string>& args);

}  // namespace velmora::commandes
