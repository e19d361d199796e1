// Interface terminal — couleurs, bannière, spinner et feedback outils.
// Le seul endroit d'où le reste du programme prend sa sortie console.
#pragma once

#include "cli/console/banniere.hpp"  // clear_and_redraw, lignes_accueil, show_banner
#include "cli/console/couleurs.hpp"  // C, paint
#include "cli/console/reponse.hpp"   // show_error, show_farewell, show_reply
#include "cli/console/traces.hpp"    // show_status, show_tool_done, show_tool_start
