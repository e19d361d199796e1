/*
 * Shows or changes how the agent asks before running shell commands. run_mode_cmd checks the
 * request, applies it to the session's shared RunPolicy and refreshes the session's atomic
 * confirmation flag, while _afficher only reads the policy. Both hold their own shared pointer
 * while they work.
 */
#include "cli/commandes/run_mode.hpp"

#include "cli/commandes/affichage.hpp"
#include "cli/console/couleurs.hpp"
#include "socle/texte.hpp"

namespace velmora::commandes {

using console::C;
using console::paint;

namespace {

std::string_view aide(std::string_view mode) {
  if (mode == "ask") return "Demande avant chaque run.";
  if (mode == "auto") return "Exécute tous les run sans demande.";
  if (mode == "smart") return "Demande seulement les commandes risquées.";
  return "";
}

}  // namespace

void _aide_mode(std::string_view mode) { out(paint("  " + std::string(aide(mode)), C::DIM)); }

void _afficher(Session& session) {
  const std::shared_ptr<RunPolicy> politique = session.run_policy;
  // Without a policy the mode is empty, so the block still prints, with a blank help line and no
  // patterns.
  const std::string mode = politique ? politique->mode() : "";
  const std::vector<std::string> motifs = politique ? politique->motifs() : std::vector<std::string>{};
  out(paint("  Mode run : " + mode, C::ACCENT, C::BOLD));
  _aide_mode(mode);
  if (motifs.empty()) {
    out(paint("  Aucun motif session.", C::DIM));
  } else {
    out(paint("  Motifs session :", C::DIM));
    // Patterns are sanitised because they are printed raw, so control sequences in them can't
    // disturb the terminal.
    for (const std::string& m : motifs) out("    · " + texte::assainir(m));
  }
  out(paint("  /run ask|auto|smart  ·  /run clear", C::MUTE));
}

void run_mode_cmd(Session& session, const std::vector<std::string>& args) {
  const std::shared_ptr<RunPolicy> tenue = session.run_policy;
  if (!tenue) {
    out("Politique run absente de cette session.", true);
    return;
  }
  RunPolicy& politique = *tenue;
  if (args.empty()) {
    _afficher(session);
    return;
  }
  const std::string action = texte::minuscules(texte::trim(args[0]));
  // Handled before the mode check, since "clear" isn't a mode, and before the read-only test, so
  // patterns can be cleared even in a read-only session.
  if (action == "clear") {
    politique.vider_motifs();
    out(paint("  Motifs de session effacés.", C::DIM));
    return;
  }
  if (!est_mode(action)) {
    out("Usage : /run [ask|auto|smart|clear]", true);
    return;
  }
  if (session.read_only) {
    out("Mode lecture seule : /run ignoré.", true);
    return;
  }
  const std::optional<std::string> echec = politique.definir_mode(action);
  // Must follow definir_mode: the flag is derived from the policy's new state, and without this
  // store it would keep the previous mode's answer.
  session.confirm_run.store(politique.demande_confirmation());
  out(paint("  Mode run → " + action, C::ACCENT, C::BOLD));
  _aide_mode(action);
  if (action == "ask") out(paint("  Sur l'invite : o oui · a toujours · s cette cmd · N non", C::MUTE));
  // Le mode vaut déjà pour la session ; seul l'enregistrement pour les prochains démarrages a échoué.
  if (echec) out(*echec + " — ce mode ne vaut que pour cette session.", true);
}

}  // namespace velmora::commandes
