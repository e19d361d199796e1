// Les vrais voisins de l'agent. Un service dont le module n'est pas encore intégré a ici une forme
// minimale, remplacée par l'appel du module dès qu'il l'est.
#include "agent/voisins.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "agent/plan.hpp"
#include "agent/catalogue.hpp"
#include "agent/registre.hpp"
#include "agent/sous_agents.hpp"
#include "filesystem/index/index.hpp"
#include "filesystem/operations/commande.hpp"
#include "filesystem/operations/sandbox.hpp"
#include "filesystem/outils/outils.hpp"
#include "environnement.hpp"
#include "socle/fichiers.hpp"
#include "socle/json.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

fs::path dossier_scratch(const std::string& workspace) {
  return fs::path(workspace) / ".velmora" / "scratch";
}

Voisins construire() {
  Voisins v;
  v.load_env = [] { (void)velmora::load_env(); };
  v.client_local = [](const std::string& host) { return velmora::client_local(host); };
  v.client_cloud = [] { return velmora::client_cloud(); };
  v.est_catalogue_cloud = [](const std::string& nom) { return velmora::est_catalogue_cloud(nom); };
  v.detect = [](const std::optional<std::string>& chemin) {
    std::string c = chemin.value_or("");
    if (c.empty()) c = reglages::env("VELMORA_WORKSPACE").value_or("");
    if (c.empty()) c = fs::current_path().string();
    return fichiers::resoudre(fichiers::expanser_tilde(c)).string();
  };
  v.preparer_scratch = [](const std::string& ws) {
    fs::path d = dossier_scratch(ws);
    fs::create_directories(d);
    return d.string();
  };
  v.nettoyer_scratch = [](const std::string& ws) -> std::size_t {
    fs::path d = dossier_scratch(ws);
    std::error_code ec;
    if (!fs::is_directory(d, ec)) return 0;
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(d)) {
      std::error_code ec2;
      fs::remove_all(e.path(), ec2);
      if (!ec2) ++n;
    }
    return n;
  };
  v.est_chemin_scratch = [](const std::string& chemin, const std::optional<std::string>&) {
    return texte::remplacer_tout(chemin, "\\", "/").find(".velmora/scratch") != std::string::npos;
  };
  v.exit_code_depuis = [](const std::string& t) { return operations::exit_code_depuis(t); };
  v.choisir_backend = [](const std::optional<std::string>& p) { return operations::choisir_backend(p); };
  v.sandbox_disponible = [] { return operations::sandbox_disponible(); };
  v.default_tools = [](const OptionsOutils& o) {
    return std::make_shared<Tools>(default_tools(o.workspace, {.read_only = o.read_only,
                                                               .sandbox = o.sandbox,
                                                               .sandbox_network = o.sandbox_network,
                                                               .sandbox_backend = o.sandbox_backend}));
  };
  v.build_system_prompt = [](const OptionsOutils& o) {
    return build_system_prompt(o.workspace, {.read_only = o.read_only, .sandbox = o.sandbox});
  };
  v.maj_index = [](const std::string& workspace, const std::vector<std::string>& chemins) {
    IndexFTS(workspace).update_paths(chemins);
  };
  v.outils_plan = [](const std::shared_ptr<Plan>& plan) { return outils_plan(plan); };
  v.outils_task = [](Agent& parent) { return outils_task(parent); };
  v.executer_appels_task = [](Agent& parent, const std::vector<std::pair<std::string, nlohmann::ordered_json>>& a) {
    return executer_appels_task(parent, a);
  };
  v.outils_mcp = [](McpManager&) { return std::vector<ToolFn>(); };
  v.mcp_set_workspace = [](McpManager&, const std::string&) { return std::vector<std::string>(); };
  return v;
}

}  // namespace

std::shared_ptr<const Voisins> voisins_par_defaut() {
  static const std::shared_ptr<const Voisins>& v = *new std::shared_ptr<const Voisins>(
      std::make_shared<const Voisins>(construire()));
  return v;
}

}  // namespace velmora
