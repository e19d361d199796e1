// La session interactive de la ligne de commande : la session plein écran quand elle peut prendre le
// terminal, sinon la boucle du mode ligne (bannière, puis invite, lecture et aiguillage de chaque ligne
// jusqu'à un mot de sortie, un Ctrl-C à l'invite ou la fin de l'entrée).
#pragma once

#include <string>
#include <string_view>

#include "cli/commandes/session.hpp"
#include "cli/lancement_options.hpp"
#include "cli/lancement_routage.hpp"

namespace velmora::cli {

// Vrai pour « q », « exit » et « quit », sans égard à la casse (la ligne arrive sans blancs aux bouts).
bool mot_de_sortie(std::string_view ligne);

// La bannière simple de `--plain` : « Velmora — modèle (badges) », l'espace, puis une ligne vide.
std::string banniere_simple(const std::string& model, const std::string& workspace, const commandes::Session& session);

// La session interactive. Les échecs d'une requête, d'une commande ou d'une ligne de shell sont montrés
// et la boucle continue ; rend la main quand l'utilisateur sort.
void _interactive(const OptionsLues& args, commandes::Session& session, const Branchements& b = branchements());

}  // namespace velmora::cli
