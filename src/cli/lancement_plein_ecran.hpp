// La session interactive plein écran vue du lanceur : le rappel `tour` qui traite chaque ligne soumise
// (commande « / », ligne de shell ou requête pour l'agent) sur le fil du tour, et l'ouverture de l'écran
// suivie de l'au revoir.
#pragma once

#include <string>

#include "cli/commandes/session.hpp"
#include "cli/lancement_options.hpp"
#include "cli/lancement_routage.hpp"

namespace velmora::cli {

// Traite une ligne soumise dans l'écran. Une requête au modèle ne lève jamais : interruption et échec
// sont montrés dans le journal ; une commande ou une ligne de shell laisse passer ses échecs (l'écran les
// montre).
void tour_plein_ecran(const std::string& texte, commandes::Session& session, const Branchements& b = branchements());

// Ouvre la session plein écran jusqu'à ce que l'utilisateur quitte, puis montre l'au revoir.
void _interactif_fixe(const OptionsLues& args, commandes::Session& session);

}  // namespace velmora::cli
