// Commandes shell natives exécutées directement dans le CLI interactif.
// verbes (tables), detection (alias), execution (lancement).
#pragma once

#include "cli/shell/detection.hpp"  // expand_aliases, is_shell_command
#include "cli/shell/execution.hpp"  // run
#include "cli/shell/verbes.hpp"     // ALIASES, SHELL_ARG_KIND, SHELL_COMMANDS, SHELL_FLAG_VALUES, SHELL_FLAGS, SHELL_GREP_PATTERNS, SHELL_VERBS, canonical_verb
