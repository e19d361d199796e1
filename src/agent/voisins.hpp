// Les services des autres sous-systèmes dont l'agent se sert, réunis derrière des fonctions : les
// fournisseurs de modèle, l'espace de travail et son dossier scratch, le lanceur de commandes et le
// bac à sable, les outils de fichiers, le prompt et l'index, les outils du plan et des sous-agents,
// le client MCP. `voisins_par_defaut` les relie aux vrais modules ; un test peut en donner d'autres
// à un agent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "socle/json.hpp"

#include "agent/fournisseur.hpp"
#include "agent/outil.hpp"

namespace velmora {

class Agent;
class Plan;
class Tools;
namespace mcp {
class McpManager;
}

// Réglages des outils de fichiers et du prompt système.
struct OptionsOutils {
  std::string workspace;
  bool read_only = false;
  std::optional<bool> sandbox;
  bool sandbox_network = true;
  std::optional<std::string> sandbox_backend;
};

struct Voisins {
  // Fournisseurs : `.env`, clients local et cloud, catalogue cloud.
  std::function<void()> load_env;
  std::function<ProviderPtr(const std::string& host)> client_local;
  std::function<ProviderPtr()> client_cloud;
  std::function<bool(const std::string& nom)> est_catalogue_cloud;
  // Espace de travail : détection, dossier scratch (échecs du système : std::system_error).
  std::function<std::string(const std::optional<std::string>& chemin)> detect;
  std::function<std::string(const std::string& workspace)> preparer_scratch;
  std::function<std::size_t(const std::string& workspace)> nettoyer_scratch;
  std::function<bool(const std::string& chemin, const std::optional<std::string>& workspace)>
      est_chemin_scratch;
  // Commandes et bac à sable.
  std::function<std::optional<std::int64_t>(const std::string& texte)> exit_code_depuis;
  std::function<std::optional<std::string>(const std::optional<std::string>& preference)>
      choisir_backend;
  std::function<bool()> sandbox_disponible;
  // Outils de fichiers, prompt système, index plein texte (mise à jour de chemins).
  std::function<std::shared_ptr<Tools>(const OptionsOutils&)> default_tools;
  std::function<std::string(const OptionsOutils&)> build_system_prompt;
  std::function<void(const std::string& workspace, const std::vector<std::string>& chemins)> maj_index;
  // Plan et sous-agents.
  std::function<std::vector<OutilPtr>(const std::shared_ptr<Plan>& plan)> outils_plan;
  std::function<std::vector<OutilPtr>(Agent& parent)> outils_task;
  std::function<std::vector<std::string>(
      Agent& parent, const std::vector<std::pair<std::string, json::Valeur>>& appels)>
      executer_appels_task;
  // MCP.
  std::function<std::vector<OutilPtr>(mcp::McpManager& manager)> outils_mcp;
  std::function<std::vector<std::string>(mcp::McpManager& manager, const std::string& workspace)>
      mcp_set_workspace;
};

// Les vrais voisins (une instance par processus, jamais détruite).
std::shared_ptr<const Voisins> voisins_par_defaut();

}  // namespace velmora
