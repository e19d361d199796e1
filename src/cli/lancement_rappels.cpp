#include "cli/lancement_rappels.hpp"

#include <cerrno>
#include <string_view>

#include <unistd.h>

#include "cli/console/couleurs.hpp"
#include "cli/console/flux.hpp"
#include "cli/console/traces.hpp"
#include "socle/texte.hpp"

namespace velmora::cli {

namespace {

constexpr std::string_view INVITE = "Exécuter ? [o] oui  [a] toujours  [s] cette cmd  [N] non ";

// Une ligne lue octet par octet sur le descripteur 0 ; absente à la fin de l'entrée ou sur une erreur.
std::optional<std::string> lire_ligne_brute() {
  std::string ligne;
  char c;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) return std::nullopt;
    if (n <= 0) return ligne.empty() ? std::nullopt : std::optional(ligne);
    if (c == '\n') return ligne;
    ligne += c;
  }
}

}  // namespace

void _on_tool(const std::string& phase, const std::string& name, const nlohmann::ordered_json& data) {
  if (phase == "start") console::show_tool_start(name, data);
  else console::show_tool_done(name, data);
}

bool confirmer_run_simple(const std::string& commande, bool plain, RunPolicy& policy) {
  std::string cmd = texte::trim(commande);
  if (cmd.empty()) cmd = "(commande vide)";
  if (!policy.doit_confirmer(cmd)) return true;
  const bool couleurs = !plain && console::colors_enabled();
  const std::string montree = texte::assainir(cmd);
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) {
    const std::string message = "run refusé hors TTY (pas de confirmation possible) : " + texte::debut(montree, 120) +
                                "\nRelancez avec --yes, /run auto, ou VELMORA_RUN_MODE=auto.";
    console::ecrire_flux(stderr, (couleurs ? console::paint(message, console::C::RED) : message) + "\n");
    console::vider_flux(stderr);
    return false;
  }
  std::string invite = "\n  $ " + montree + "\n  ";
  invite += couleurs ? console::paint(INVITE, console::C::ACCENT) : std::string(INVITE);
  console::ecrire_flux(stdout, invite);
  console::vider_flux(stdout);
  const std::optional<std::string> reponse = lire_ligne_brute();
  if (!reponse) console::ecrire_flux(stdout, "\n");
  const Decision d = interpreter_reponse(reponse.value_or(""));
  if (d == Decision::NON) return false;
  if (std::optional<std::string> echec = policy.appliquer(d, cmd)) {
    console::ecrire_flux(stderr, *echec + "\n");
    console::vider_flux(stderr);
  }
  return true;
}

std::string commande_alignee(const Tools* outils, const nlohmann::ordered_json& args) {
  if (outils == nullptr) return {};
  const std::optional<nlohmann::ordered_json> alignes = outils->arguments_alignes("run", args);
  if (!alignes || !alignes->is_object() || !alignes->contains("command")) return {};
  return registre::_comme_texte((*alignes)["command"]);
}

OnBeforeTool _fabriquer_before_tool(bool plain, std::shared_ptr<RunPolicy> policy,
                                    std::function<std::shared_ptr<Tools>()> outils, ConfirmerRun confirmer) {
  return [plain, policy = std::move(policy), outils = std::move(outils), confirmer = std::move(confirmer)](
             const std::string& nom, const nlohmann::ordered_json& args) {
    if (nom != "run") return true;
    const std::shared_ptr<Tools> registre = outils ? outils() : nullptr;
    return confirmer(commande_alignee(registre.get(), args), plain, *policy);
  };
}

}  // namespace velmora::cli
