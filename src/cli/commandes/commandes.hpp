// Les commandes « / » de la session : ce que le reste du programme en prend (le lanceur, le complément
// de l'invite, la session plein écran). Inclure ce fichier rend les 21 gestionnaires disponibles.
#pragma once

#include "cli/commandes/aiguillage.hpp"  // is_command, run
#include "cli/commandes/registre.hpp"    // COMMANDS, FILE_COMMANDS, PATH_COMMANDS, PATTERN_COMMANDS, STATIC_ARGS, SUBCOMMANDS
#include "cli/commandes/session.hpp"     // Session
