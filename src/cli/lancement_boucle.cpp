/*
 * Holds the interactive session: the full-screen one when it is available, otherwise a
 * line-by-line loop. Each turn takes its text from the prompt or from the line that replaced the
 * previous request, tests it as an exit word, then as a command or shell line, and only then hands
 * it to the agent as an interruptible request. Exceptions derived from std::exception are shown
 * and the loop goes on.
 */
#include "cli/lancement_boucle.hpp"

#include <exception>
#include <optional>

#include "agent/erreurs_modele.hpp"
#include "cli/console/console.hpp"
#include "cli/console/flux.hpp"
#include "cli/interruption/execution.hpp"
#include "cli/lancement_interruption.hpp"
#include "cli/lancement_sortie.hpp"
#include "socle/erreurs_systeme.hpp"
#include "socle/texte.hpp"

namespace velmora::cli {

namespace {

console::Modes modes_de(const commandes::Session& s) {
  return {s.read_only, s.confirm_run.load(), s.run_policy->mode(), s.sandbox, s.sandbox_backend};
}

// Ligne vide sur la sortie standard (fin de session sur Ctrl-D ou Ctrl-C).
void saut() {
  console::ecrire_flux(stdout, "\n");
  console::vider_flux(stdout);
}

}  // namespace

// Compares the whole line: "EXIT" is lowered to "exit" and matches, while "quit now" does not and
// goes on to routing.
bool mot_de_sortie(std::string_view ligne) {
  const std::string l = texte::minuscules(ligne);
  return l == "q" || l == "exit" || l == "quit";
}

std::string banniere_simple(const std::string& model, const std::string& workspace, const commandes::Session& session) {
  return "Velmora — " + model + " (" + texte::joindre(console::_modes_ui(modes_de(session)), ", ") + ")\nworkspace: " +
         workspace + "\n\n";
}

void _interactive(const OptionsLues& args, commandes::Session& session, const Branchements& b) {
  const bool plain = args.plain;
  // Both hooks are tested before use because calling an empty std::function throws; a missing one
  // means line mode.
  if (!plain && b.plein_ecran_disponible && b.interactif_fixe && b.plein_ecran_disponible()) {
    b.interactif_fixe(args, session);
    return;
  }
  if (!plain) {
    console::show_banner(args.model, session.agent->workspace,
                         {.cloud = session.agent->_cloud.load(), .modes = modes_de(session)});
  } else {
    console::ecrire_flux(stdout, banniere_simple(args.model, session.agent->workspace, session));
    console::vider_flux(stdout);
  }
  // Text left by a request that was replaced while running; the next turn consumes it without
  // prompting, yet it passes through the same exit-word and command tests.
  std::optional<std::string> pending;
  for (;;) {
    const std::string ws = session.agent->workspace;
    std::string text;
    if (pending) {
      text = std::move(*pending);
      pending.reset();
    } else {
      // Forgets a Ctrl-C noted during an earlier turn, so that the flag speaks only for the read
      // that follows.
      effacer_interruption();
      const std::string invite = plain ? "> " + ws + " $ " : console::prompt(ws);
      std::optional<std::string> lue;
      try {
        lue = b.lire_ligne(invite, session, plain);
      } catch (const InterruptionClavier&) {
        // Ctrl-C at the prompt becomes an absent line, exactly like end of input, and so ends the
        // session.
        lue.reset();
      }
      if (!lue) {
        saut();
        break;
      }
      text = std::move(*lue);
    }
    if (text.empty()) continue;
    if (mot_de_sortie(text)) break;
    try {
      // True means the line was handled here; false lets it fall through to the agent.
      if (executer_commande_ou_shell(text, session, plain, b)) continue;
    } catch (const InterruptionClavier&) {
      saut();
      continue;
    } catch (const std::exception& e) {
      console::show_error(erreurs_systeme::message(e));
      continue;
    }
    // Le fil de la requête tient l'agent : il peut survivre à cette boucle (attente bornée dépassée).
    std::shared_ptr<Agent> agent = session.agent;
    const std::string requete = b.sans_mentions ? b.sans_mentions(text) : text;
    // Captures by value: the request text, like the agent, must outlast this turn if the thread
    // does.
    auto travail = [agent, requete] { return agent->ask(requete); };
    std::function<void()> sur_interruption;
    if (!plain) sur_interruption = [] { console::show_status("interrompu"); };
    try {
      // When the result holds neither a replacement nor a reply, nothing is printed here and the
      // loop returns to the prompt.
      ResultatRequete r = b.executer_interruptible(*agent, travail, sur_interruption,
                                                   [plain] { montrer_interruption_demandee(plain); });
      if (r.remplacement) {
        montrer_remplacement(plain);
        // Vide : la ligne validée attend derrière des lignes gardées d'avance, que le prompt rend.
        if (!r.remplacement->empty()) pending = std::move(r.remplacement);
      } else if (r.reponse) {
        montrer_reponse(*r.reponse, plain);
      }
    } catch (const FinDeSaisie&) {
      saut();
      break;
    } catch (const interruption::SortieDemandee&) {
      demander_sortie_immediate();
      break;
    } catch (const InterruptionClavier&) {
      // No break here, unlike at the prompt: this Ctrl-C gives up the request and keeps the
      // session.
      saut();
    } catch (const std::exception& e) {
      console::show_error(erreurs_systeme::message(e), ask_error_hint(e, args.model));
    }
  }
  if (!plain) console::show_farewell();
}

}  // namespace velmora::cli
