/*
 * Connects the full-screen display to the session: the screen calls back with each text, which is
 * routed to a command, the shell or the agent, and the farewell is shown once the screen has
 * returned.
 */
#include "cli/lancement_plein_ecran.hpp"

#include <exception>

#include "agent/erreurs_modele.hpp"
#include "cli/commandes/commandes.hpp"
#include "cli/console/console.hpp"
#include "cli/console/ecran_plein.hpp"
#include "filesystem/operations/commande.hpp"

namespace velmora::cli {

void tour_plein_ecran(const std::string& texte, commandes::Session& session, const Branchements& b) {
  switch (router(texte, b)) {
    case Route::COMMANDE:
      commandes::run(texte, session);
      return;
    case Route::SHELL:
      b.shell(texte, *session.agent, false);
      return;
    case Route::AGENT:
      break;
  }
  auto& ecran = console::ecran_plein();
  ecran.noter_agent(true);
  try {
    // Blocks the calling thread until the agent answers, so the screen stays marked as busy for
    // the whole request.
    const std::string reponse = session.agent->ask(b.sans_mentions ? b.sans_mentions(texte) : texte);
    console::show_reply(reponse);
  } catch (const AgentInterrupted&) {
    console::show_status("interrompu");
  } catch (const std::exception& e) {
    // The hint uses the session's current model, not the one given at launch.
    console::show_error(e.what(), ask_error_hint(e, session.model.get()));
  }
  // Reached after a reply, an interruption or a shown error, since neither handler returns early.
  ecran.noter_agent(false);
}

void _interactif_fixe(const OptionsLues& args, commandes::Session& session) {
  // Quitter l'écran, c'est quitter le programme : les commandes encore en cours sont tuées aussitôt,
  // sans attendre la fin du tour qui les attend.
  console::ecran_plein().lancer(
      session, args.model, [&session](const std::string& texte) { tour_plein_ecran(texte, session); }, {},
      [] { operations::terminer_commandes_en_cours(); });
  console::show_farewell();
}

}  // namespace velmora::cli
