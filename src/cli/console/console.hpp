// Interface terminal — couleurs, bannière, spinner et feedback outils.
// Le seul endroit d'où le reste du programme prend sa sortie console : treize noms, dans cet ordre,
// C, Thinking, clear_and_redraw, paint, prompt, show_banner, show_banner_compact, show_error,
// show_farewell, show_reply, show_status, show_tool_done, show_tool_start.
#pragma once

#include "cli/console/attente.hpp"   // Thinking
#include "cli/console/banniere.hpp"  // clear_and_redraw, prompt, show_banner, show_banner_compact
#include "cli/console/couleurs.hpp"  // C, paint
#include "cli/console/reponse.hpp"   // show_error, show_farewell, show_reply
#include "cli/console/traces.hpp"    // show_status, show_tool_done, show_tool_start
