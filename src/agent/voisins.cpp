// Les vrais voisins de l'agent : chaque service appelle le module qui le fournit.
#include "agent/voisins.hpp"

#include <filesystem>

#include "agent/catalogue.hpp"
#include "agent/fournisseur.hpp"
#include "agent/plan.hpp"
#include "agent/registre.hpp"
#include "agent/sous_agents.hpp"
#include "environnement.hpp"
#include "filesystem/espace.hpp"
#include "filesystem/index/index.hpp"
#include "filesystem/operations/commande.hpp"
#include "filesystem/operations/sandbox.hpp"
#include "filesystem/outils/consigne.hpp"
#include "filesystem/outils/outils.hpp"
#include "filesystem/scratch.hpp"
#include "mcp/manager.hpp"
#include "mcp/wrappers.hpp"
#include "socle/fichiers.hpp"
#include "socle/json.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Fills every field of the table with a lambda that captures nothing, so building it starts no
// service: each module runs only when its field is called, with the arguments of that call. A
// field added to Voisins needs its line here too, since calling an empty std::function throws
// std::bad_function_call.
Voisins construire() {
  Voisins v;
  v.load_env = [] { (void)velmora::load_env(); };
  v.client_local = [](const std::string& host) { return velmora::client_local(host); };
  v.client_cloud = [] { return velmora::client_cloud(); };
  v.est_catalogue_cloud = [](const std::string& nom) { return velmora::est_catalogue_cloud(nom); };
  // An absent path stays nullopt, while an empty string becomes an engaged optional holding an
  // empty path; detect can therefore tell the two apart.
  v.detect = [](const std::optional<std::string>& chemin) {
    std::optional<fs::path> p;
    if (chemin) p = fs::path(*chemin);
    return espace::detect(p).string();
  };
  v.preparer_scratch = [](const std::string& ws) { return scratch::preparer_scratch(ws).string(); };
  v.nettoyer_scratch = [](const std::string& ws) { return scratch::nettoyer_scratch(ws); };
  v.est_chemin_scratch = [](const std::string& chemin, const std::optional<std::string>& ws) {
    std::optional<fs::path> w;
    if (ws) w = fs::path(*ws);
    return scratch::est_chemin_scratch(chemin, w);
  };
  v.exit_code_depuis = [](const std::string& t) { return operations::exit_code_depuis(t); };
  v.choisir_backend = [](const std::optional<std::string>& p) { return operations::choisir_backend(p); };
  v.sandbox_disponible = [] { return operations::sandbox_disponible(); };
  v.default_tools = [](const OptionsOutils& o) {
    // The toolset is returned by value, then placed under shared ownership because the field hands
    // out a shared_ptr.
    return std::make_shared<Tools>(default_tools(o.workspace, {.read_only = o.read_only,
                                                               .sandbox = o.sandbox,
                                                               .sandbox_network = o.sandbox_network,
                                                               .sandbox_backend = o.sandbox_backend}));
  };
  // Only the workspace, read_only and sandbox reach the prompt; a change to sandbox_network or
  // sandbox_backend alone leaves these arguments identical.
  v.build_system_prompt = [](const OptionsOutils& o) {
    return build_system_prompt(o.workspace, {.read_only = o.read_only, .sandbox = o.sandbox});
  };
  // The index object is a temporary that lasts for this one statement, so no instance is kept
  // between updates.
  v.maj_index = [](const std::string& workspace, const std::vector<std::string>& chemins) {
    IndexFTS(workspace).update_paths(chemins);
  };
  v.outils_plan = [](const std::shared_ptr<Plan>& plan) { return outils_plan(plan); };
  v.outils_task = [](Agent& parent) { return outils_task(parent); };
  // Results match the task calls, not the positions in the list: a read followed by two task calls
  // gives two texts.
  v.executer_appels_task = [](Agent& parent, const std::vector<std::pair<std::string, json::Valeur>>& a) {
    return executer_appels_task(parent, a);
  };
  v.outils_mcp = [](mcp::McpManager& m) { return mcp::outils_mcp(m); };
  v.mcp_set_workspace = [](mcp::McpManager& m, const std::string& ws) { return m.set_workspace(ws); };
  return v;
}

}  // namespace

std::shared_ptr<const Voisins> voisins_par_defaut() {
  // The static is a reference to a heap object that is never deleted, so no destructor runs at
  // exit and late users still find the table. Initialisation happens once, even when several
  // threads make the first call together.
  static const std::shared_ptr<const Voisins>& v = *new std::shared_ptr<const Voisins>(
      std::make_shared<const Voisins>(construire()));
  return v;
}

}  // namespace velmora
