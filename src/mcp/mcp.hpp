// Le client MCP en un seul en-tête : gestionnaire, enregistrements, configuration et outils d'agent.
#pragma once

#include "mcp/config.hpp"
#include "mcp/enregistrements.hpp"
#include "mcp/manager.hpp"
#include "mcp/wrappers.hpp"
