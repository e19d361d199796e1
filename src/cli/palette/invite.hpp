// L'invite stylée du mode ligne : une seule session de saisie pour tout le processus (historique en
// mémoire, menu de complétion en plusieurs colonnes ouvert pendant la frappe, barre d'aide sous la
// ligne), dont le compléteur est refait à chaque lecture pour suivre l'espace de travail.
#pragma once

#include <string>

#include "cli/commandes/session.hpp"
#include "terminal/fragments.hpp"

namespace velmora::palette {

// Lit une ligne avec l'invite de la palette et la rend sans blancs aux bouts.
// Exceptions : FinDeSaisie (Ctrl-D sur une ligne vide, entrée fermée), InterruptionClavier (Ctrl-C) ;
// la session reste utilisable, avec son historique. std::system_error quand le terminal ne peut passer
// en mode brut. Effets de bord : la ligne acceptée entre dans l'historique de la session.
std::string read_line(commandes::Session& state);

// La barre d'aide, en balisage (chaque segment stylé est un élément nommé d'après sa classe).
std::string _bottom_toolbar();
// L'invite pour l'espace de travail de l'agent de la session, en balisage (chemin échappé).
std::string _styled_prompt(const commandes::Session& state);

// Nombre de lignes dans l'historique de la session de saisie (0 avant la première lecture).
std::size_t _taille_historique();

}  // namespace velmora::palette
