/*
 * Supplies the callbacks an agent receives for its tool calls: some print traces on the console,
 * the other decides whether a `run` may start. For a `run`, the gate first has the registry align
 * the raw arguments, then hands the resulting command text to the confirmer with the shared
 * policy, so the question is about the aligned command and not the raw arguments.
 */
#include "cli/lancement_rappels.hpp"

#include "cli/console/confirmation.hpp"
#include "cli/console/traces.hpp"

namespace velmora::cli {

void _on_tool(const std::string& phase, const std::string& name, const json::Valeur& data) {
  if (phase == "start") console::show_tool_start(name, data);
  else console::show_tool_done(name, data);
}

OnTool _on_tool_suivi(std::function<bool()> annulee) {
  return [annulee = std::move(annulee)](const std::string& phase, const std::string& name,
                                        const json::Valeur& data) {
    _on_tool(phase, name, data);
    // An empty `annulee` is accepted and only turns this extra line off.
    if (phase != "start" && annulee && annulee()) console::show_status(APRES_INTERRUPTION);
  };
}

bool confirmer_par_console(const std::string& commande, bool plain, const std::shared_ptr<RunPolicy>& policy) {
  return console::confirmer_run(commande, {.plain = plain, .policy = policy});
}

std::string commande_alignee(const Tools* outils, const json::Valeur& args) {
  if (outils == nullptr) return {};
  const std::optional<json::Valeur> alignes = outils->arguments_alignes("run", args);
  if (!alignes || !alignes->is_object() || !alignes->contains("command")) return {};
  return registre::_comme_texte((*alignes)["command"]);
}

OnBeforeTool _fabriquer_before_tool(bool plain, std::shared_ptr<RunPolicy> policy,
                                    std::function<std::shared_ptr<Tools>()> outils, ConfirmerRun confirmer) {
  return [plain, policy = std::move(policy), outils = std::move(outils), confirmer = std::move(confirmer)](
             const std::string& nom, const json::Valeur& args) {
    if (nom != "run") return true;
    // Fetched on each call, not captured once; a null registry gives an empty command text, which
    // still goes to `confirmer`.
    const std::shared_ptr<Tools> registre = outils ? outils() : nullptr;
    return confirmer(commande_alignee(registre.get(), args), plain, policy);
  };
}

}  // namespace velmora::cli
