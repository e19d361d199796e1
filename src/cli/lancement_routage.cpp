/*
 * Sends one line to a slash command, the shell or the agent, and runs a single request from start
 * to exit status. `router` only classifies; `executer_commande_ou_shell` acts on the first two
 * routes, and `_oneshot` handles the agent route itself so it can install its own Ctrl-C action.
 * The table returned by `branchements` is shared by the whole process and supplies the replaceable
 * services. Interruption is recorded outside this code, so the request paths clear or check it at
 * fixed points around the work.
 */
#include "cli/lancement_routage.hpp"

#include <exception>

#include <unistd.h>

#include "agent/erreurs_modele.hpp"
#include "cli/commandes/commandes.hpp"
#include "cli/console/console.hpp"
#include "cli/console/ecran.hpp"
#include "cli/console/flux.hpp"
#include "cli/console/traces.hpp"
#include "cli/interruption/execution.hpp"
#include "cli/console/ecran_plein.hpp"
#include "cli/lancement_interruption.hpp"
#include "cli/lancement_plein_ecran.hpp"
#include "cli/lancement_sortie.hpp"
#include "cli/palette/completion.hpp"
#include "cli/shell/shell.hpp"
#include "socle/erreurs_systeme.hpp"
#include "socle/texte.hpp"

namespace velmora::cli {

Branchements& branchements() {
  // Allocated once and never deleted, so the table stays usable even while static objects are
  // being destroyed at exit. Callers get a mutable reference, so a replaced entry is seen by every
  // later use of the default argument.
  static Branchements& b = *new Branchements{
      .is_shell_command = shell::is_shell_command,
      .shell = [](std::string_view ligne, Agent& agent, bool plain) { shell::run(ligne, agent, plain); },
      .sans_mentions = palette::sans_mentions,
      .lire_ligne = lire_ligne_saisie,
      .executer_interruptible = executer_en_fond,
      .plein_ecran_disponible = console::disponible,
      .interactif_fixe = _interactif_fixe,
  };
  return b;
}

std::string sans_mentions_simple(std::string_view t) { return palette::sans_mentions(t); }

std::optional<std::string> lire_ligne_saisie(const std::string& invite, commandes::Session& session, bool plain) {
  try {
    return saisie::read_input(invite, &session, plain);
  } catch (const FinDeSaisie&) {
    // Only the end of input becomes an absent value; an interrupt at the prompt is not caught here
    // and reaches the caller.
    return std::nullopt;
  }
}

void montrer_interruption_demandee(bool plain) {
  if (!plain) {
    console::show_status(console::INTERRUPTION_DEMANDEE);
    return;
  }
  console::afficher("· " + std::string(console::INTERRUPTION_DEMANDEE), true);
}

void montrer_remplacement(bool plain) {
  if (plain) console::afficher("· interrompu", true);
}

ResultatRequete executer_sur_place(Agent& agent, const std::function<std::string()>& travail,
                                   const std::function<void()>& sur_interruption,
                                   const std::function<void()>& sur_annulation) {
  // An interrupt left over from earlier would make the check after `travail` throw away a good
  // answer, so the record is cleared before the work starts.
  effacer_interruption();
  if (auto a = agent._cancel.get()) a->reserver();
  ActionInterruption action([&agent, &sur_annulation] {
    agent.cancel();
    if (sur_annulation) sur_annulation();
  });
  try {
    std::string reponse = travail();
    // The answer is returned only when no interrupt is recorded. Otherwise control leaves the try
    // block and the finished answer is dropped below.
    if (!interruption_recue()) return {std::move(reponse), std::nullopt};
  } catch (const AgentInterrupted&) {
    if (sur_interruption) sur_interruption();
    // `AgentInterrupted` may arrive without a recorded Ctrl-C, in which case no blank line is
    // printed. The test must come before the record is cleared on the next line.
    if (interruption_recue()) console::afficher("");
    effacer_interruption();
    return {};
  }
  // Ctrl-C arrivé après le dernier appel au modèle : la réponse est abandonnée comme une requête coupée.
  effacer_interruption();
  if (sur_interruption) sur_interruption();
  console::afficher("");
  return {};
}

ResultatRequete executer_en_fond(Agent& agent, const std::function<std::string()>& travail,
                                 const std::function<void()>& sur_interruption,
                                 const std::function<void()>& sur_annulation) {
  auto r = interruption::run_interruptible<std::string>(agent, travail, sur_interruption, sur_annulation);
  return {std::move(r.result), std::move(r.replacement)};
}

Route router(std::string_view ligne, const Branchements& b) {
  // Tested first, so a line that both tests would accept is run as a command.
  if (commandes::is_command(ligne)) return Route::COMMANDE;
  // Both functions must be set: `executer_commande_ou_shell` calls `b.shell` without testing it,
  // and calling an empty `std::function` throws.
  if (b.is_shell_command && b.shell && b.is_shell_command(ligne)) return Route::SHELL;
  return Route::AGENT;
}

bool executer_commande_ou_shell(const std::string& ligne, commandes::Session& session, bool plain,
                                const Branchements& b) {
  switch (router(ligne, b)) {
    case Route::COMMANDE:
      commandes::run(ligne, session);
      return true;
    case Route::SHELL:
      b.shell(ligne, *session.agent, plain);
      return true;
    case Route::AGENT:
      break;
  }
  return false;
}

void montrer_reponse(const std::string& reponse, bool plain) {
  if (!plain) {
    console::show_reply(reponse);
    return;
  }
  // Control characters are altered only for a terminal; a pipe or a file receives the reply as it
  // is, plus the newline.
  console::ecrire_flux(stdout, (::isatty(STDOUT_FILENO) == 1 ? texte::assainir(reponse) : reponse) + "\n");
  console::vider_flux(stdout);
}

int _oneshot(const OptionsLues& args, commandes::Session& session, const Branchements& b) {
  const std::string ligne = args.prompt.value_or("");
  const bool plain = args.plain;
  auto interrompu = [&] {
    if (!plain) console::show_status("interrompu");
    return 130;
  };
  Route route = router(ligne, b);
  if (route != Route::AGENT) {
    try {
      // The line is routed again inside with the same `b`; the boolean result is ignored because
      // the agent route is already excluded here.
      executer_commande_ou_shell(ligne, session, plain, b);
      // A command can return normally although Ctrl-C was pressed while it ran; this check turns
      // that case into status 130 instead of 0.
      verifier_interruption();
    } catch (const InterruptionClavier&) {
      return interrompu();
    } catch (const console::SortieFermee&) {
      return STATUT_SORTIE_FERMEE;
    } catch (const std::exception& e) {
      console::show_error(erreurs_systeme::message(e));
      return 1;
    }
    return 0;
  }
  Agent& agent = *session.agent;
  try {
    if (!plain)
      console::show_banner_compact({session.read_only, session.confirm_run.load(), session.run_policy->mode(),
                                    session.sandbox, session.sandbox_backend});
    if (auto a = agent._cancel.get()) a->reserver();
    // Le premier Ctrl-C annule la requête et le dit aussitôt ; le second est la sortie du programme,
    // quoi que fasse la requête (commande, appel MCP ou appel au modèle sans réponse) : « interrompu »
    // est écrit, puis la séquence de sortie suit sur le fil de garde, sans attente (statut 130), sans
    // rien détruire de ce que la requête touche encore.
    int ctrl_c = 0;  // seul le fil de garde y touche
    ActionInterruption action([&agent, &ctrl_c, plain] {
      agent.cancel();
      // The first Ctrl-C brings the counter to 1, shows the notice and returns; the second brings
      // it to 2 and goes on to the exit, which never returns.
      if (++ctrl_c < 2) {
        montrer_interruption_demandee(plain);
        return;
      }
      // Must come before the next call: the exit sequence reads this flag to wait zero seconds for
      // the worker instead of up to three.
      demander_sortie_immediate();
      finir_depuis_la_garde(130, 0, plain ? std::string() : console::ligne_statut("interrompu"));
    });
    // Catches a Ctrl-C that came before the request began, so the model is not called for nothing.
    verifier_interruption();
    const std::string reponse = agent.ask(b.sans_mentions ? b.sans_mentions(ligne) : ligne);
    // A Ctrl-C that arrives once the answer is complete still discards it, before anything is
    // printed.
    verifier_interruption();
    montrer_reponse(reponse, plain);
  } catch (const AgentInterrupted&) {
    return interrompu();
  } catch (const InterruptionClavier&) {
    return interrompu();
  } catch (const console::SortieFermee&) {
    return STATUT_SORTIE_FERMEE;
  } catch (const std::exception& e) {
    console::show_error(erreurs_systeme::message(e), ask_error_hint(e, args.model));
    return 1;
  }
  return 0;
}

}  // namespace velmora::cli
