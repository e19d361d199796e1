#include "cli/lancement.hpp"

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include "agent/agent.hpp"
#include "cli/acceptation.hpp"
#include "cli/commandes/aiguillage.hpp"
#include "cli/commandes/modele.hpp"
#include "cli/commandes/session.hpp"
#include "cli/console/console.hpp"
#include "cli/console/ecran.hpp"
#include "cli/console/ecran_plein.hpp"
#include "cli/console/flux.hpp"
#include "cli/console/lignes_mcp.hpp"
#include "cli/distribution.hpp"
#include "cli/interruption/execution.hpp"
#include "cli/lancement_boucle.hpp"
#include "cli/lancement_interruption.hpp"
#include "cli/lancement_options.hpp"
#include "cli/lancement_rappels.hpp"
#include "cli/lancement_routage.hpp"
#include "environnement.hpp"
#include "filesystem/espace.hpp"
#include "filesystem/operations/commande.hpp"
#include "mcp/manager.hpp"
#include "run_policy.hpp"
#include "securite.hpp"
#include "socle/erreurs_systeme.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"
#include "terminal/restauration.hpp"

namespace velmora::cli {

namespace {

// Attente au plus de l'arrêt des enfants quand un signal termine le programme.
constexpr std::chrono::seconds ATTENTE_ARRET_SUR_SIGNAL{3};

// Toutes les sorties du programme arrêtent le gestionnaire MCP ici : arrêt ordinaire à la fin normale,
// arrêt rapide et borné (enfants tués sans attendre leur départ) quand un signal ou un double Ctrl-C
// termine le programme, ou quand un fil de requête vit encore.
void arreter_mcp_a_la_sortie(mcp::McpManager& mcp, bool rapide) noexcept {
  try {
    if (rapide) {
      mcp.stop_rapide();
    } else {
      mcp.stop();
    }
  } catch (...) {
    // Le programme se termine : un arrêt en échec n'a plus personne à qui être signalé.
  }
}

// Fin du programme : les commandes lancées par le modèle et encore en cours sont tuées (ce n'est pas
// une annulation de l'agent), puis le gestionnaire MCP est arrêté.
void terminer_enfants(mcp::McpManager& mcp, bool rapide = false) noexcept {
  operations::terminer_commandes_en_cours();
  arreter_mcp_a_la_sortie(mcp, rapide);
}

// La même fin sur SIGHUP, SIGTERM ou SIGPIPE (fil de garde) : la commande de la session plein écran est tuée
// aussi, et l'attente est bornée ; un arrêt plus long est abandonné à la fin du processus.
void terminer_enfants_sur_signal(const std::shared_ptr<mcp::McpManager>& mcp) {
  if (console::ecran_plein().actif()) console::ecran_plein().interrompre();
  auto fin = std::make_shared<std::promise<void>>();
  std::future<void> fait = fin->get_future();
  std::thread([mcp, fin] {
    terminer_enfants(*mcp, true);
    fin->set_value();
  }).detach();
  fait.wait_for(ATTENTE_ARRET_SUR_SIGNAL);
}

// Attente au plus, à la sortie, d'un fil de requête encore vivant une fois sa commande tuée.
constexpr std::chrono::seconds ATTENTE_REQUETE_A_LA_SORTIE{3};

// Avant de détruire l'agent et la session : la requête encore en cours (fil du mode ligne abandonné
// après ses attentes bornées, tour du plein écran) est annulée, ses commandes sont tuées avec leur
// groupe, puis son fil est attendu dans une limite (aucune attente quand l'utilisateur quitte par un
// double Ctrl-C). Sortie : vrai quand plus aucun fil de requête ne
// vit, donc quand la destruction ordinaire est sûre.
bool liberer_requetes(Agent& agent) {
  console::EcranPlein& ecran = console::ecran_plein();
  if (!interruption::fil_requete_vivant() && ecran.travailleurs() == 0) return true;
  // La session est finie (l'au revoir est déjà écrit) : la requête abandonnée ne montre plus rien.
  agent.on_tool = OnTool{};
  agent.on_status = OnStatus{};
  agent.on_thinking = OnThinking{};
  agent.cancel();
  operations::terminer_commandes_en_cours();
  const auto limite = std::chrono::steady_clock::now() +
                      (sortie_immediate_demandee() ? std::chrono::seconds(0) : ATTENTE_REQUETE_A_LA_SORTIE);
  auto reste = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
  };
  return interruption::attendre_fil_requete(reste()) && ecran.attendre_tours(reste());
}

// Sortie quand un fil de requête vit encore après `liberer_requetes` : rien de ce qu'il peut toucher
// (agent, session, gestionnaire MCP, objets statiques) n'est détruit. Le terminal est rendu, les
// commandes et les serveurs MCP sont arrêtés, les sorties vidées, puis le processus s'arrête sans
// destructeurs.
[[noreturn]] void quitter_sans_detruire(mcp::McpManager& mcp, int statut) {
  terminal::restauration::restaurer_tout();
  terminer_enfants(mcp, true);
  std::fflush(nullptr);
  ::_exit(statut);
}

// Sur toutes les sorties de la portée (fin, exception) comme sur signal, les enfants sont arrêtés.
struct FinProgramme {
  std::shared_ptr<mcp::McpManager> mcp;
  ActionSortie sur_signal{[m = mcp] { terminer_enfants_sur_signal(m); }};
  ~FinProgramme() { terminer_enfants(*mcp, sortie_immediate_demandee()); }
};

}  // namespace

int main(const std::vector<std::string>& args) {
  commandes::preparer_aiguillage();  // un mot « / » sans gestionnaire, ou l'inverse, arrête ici
  // Le `.env` d'abord (ses clés refusées signalées avant toute lecture), puis les réglages de l'agent,
  // lus une fois : les défauts de --model et --host en viennent.
  load_env();
  const ReglagesAgent* reglages = nullptr;
  try {
    reglages = &reglages_agent();
  } catch (const ReglageInvalide& e) {
    console::show_error(e.what());
    return 1;
  }
  if (std::optional<int> statut = distribution::essayer_commande(args)) return *statut;

  AnalyseOptions analyse = analyser_options(args, reglages->DEFAULT_MODEL, reglages->DEFAULT_HOST);
  if (!analyse.options) {
    std::FILE* flux = analyse.statut == 0 ? stdout : stderr;
    console::ecrire_flux(flux, analyse.texte);
    console::vider_flux(flux);
    return analyse.statut;
  }
  const OptionsLues& o = *analyse.options;
  Branchements& b = branchements();
  installer_interruption();

  const bool read_only = lecture_seule_demandee(o.read_only);
  const std::optional<bool> sandbox = sandbox_demande(o.sandbox, o.no_sandbox);
  const std::optional<std::string> backend = sandbox_backend_demande(o.sandbox_backend);
  const bool sandbox_net = sandbox_network_autorise(o.sandbox_no_net);
  const bool sandbox_on = sandbox_effectif(sandbox, backend);
  const std::string sandbox_label = libelle_sandbox(sandbox, backend);
  const std::shared_ptr<RunPolicy> policy = fabriquer_politique({.oui_automatique = o.yes, .cli_mode = o.run_mode});
  // Le registre est celui de l'agent au moment de la confirmation ; l'agent n'existe pas encore ici.
  auto agent_tenu = std::make_shared<std::weak_ptr<Agent>>();
  OnBeforeTool before;
  if (!read_only)
    before = _fabriquer_before_tool(
        o.plain, policy,
        [agent_tenu]() -> std::shared_ptr<Tools> {
          const std::shared_ptr<Agent> a = agent_tenu->lock();
          return a ? a->tools : nullptr;
        });

  const std::string workspace = espace::detect(o.workspace).string();

  auto mcp = std::make_shared<mcp::McpManager>();
  // Les lignes d'erreur des serveurs : au journal en plein écran, sur l'erreur standard sinon.
  mcp->sur_erreurs_serveurs([](const std::string& serveur, const std::string& ligne) {
    try {
      console::afficher(console::ligne_erreur_serveur(serveur, ligne), true);
    } catch (const std::exception&) {
      // Erreur standard fermée : la ligne d'un serveur ne vaut pas d'arrêter la boucle MCP.
    }
  });
  FinProgramme fin{mcp};
  // Les serveurs du fichier de l'espace attendent l'accord de l'utilisateur (jamais de l'espace lui-même).
  mcp->definir_accord(fabriquer_accord({.oui = o.yes || reglages::est_vrai(reglages::env("VELMORA_YES").value_or("")),
                                        .lecture_seule = read_only,
                                        .plain = o.plain,
                                        .interactif = !o.prompt || o.prompt->empty()}));
  try {
    std::vector<std::string> avertissements;
    {
      // Ctrl-C pendant la connexion des serveurs : l'attente cesse, puis l'interruption suit son cours.
      ActionInterruption action([&mcp] { mcp->interrompre(); });
      avertissements = mcp->start(workspace);
    }
    for (const std::string& w : avertissements) {
      if (o.plain) {
        console::ecrire_flux(stderr, texte::assainir(w) + "\n");
        console::vider_flux(stderr);
      } else {
        console::show_error(w);
      }
    }
    verifier_interruption();

    std::shared_ptr<Agent> agent = Agent::files({
        .model = o.model,
        .host = o.host,
        .workspace = workspace,
        .on_thinking = o.plain ? OnThinking{} : OnThinking([] { return std::make_unique<console::Thinking>(); }),
        .on_tool = o.plain ? OnTool{} : OnTool(_on_tool),
        .on_status = o.plain ? OnStatus{} : OnStatus([](const std::string& l) { console::show_status(l); }),
        .on_before_tool = before,
        .read_only = read_only,
        .sandbox = sandbox,
        .sandbox_network = sandbox_net,
        .sandbox_backend = backend,
        .mcp = mcp,
    });
    *agent_tenu = agent;
    verifier_interruption();

    commandes::Session session{
        .agent = agent,
        .model = o.model,
        .ollama_host = o.host,
        .plain = o.plain,
        .read_only = read_only,
        .confirm_run = policy->demande_confirmation(),
        .run_policy = policy,
        .sandbox = sandbox_on,
        .sandbox_backend = sandbox_label,
        .mcp = mcp,
    };
    int statut = 0;
    try {
      commandes::choisir_mode_demarrage(session);
      verifier_interruption();
      if (o.prompt && !o.prompt->empty()) statut = _oneshot(o, session, b);
      else _interactive(o, session, b);
    } catch (const InterruptionClavier&) {
      statut = 130;
    } catch (const std::exception& e) {
      if (!liberer_requetes(*agent)) {
        std::fprintf(stderr, "velmora: %s\n", texte::assainir(erreurs_systeme::message(e)).c_str());
        quitter_sans_detruire(*mcp, 1);
      }
      throw;
    } catch (...) {
      if (!liberer_requetes(*agent)) quitter_sans_detruire(*mcp, 1);
      throw;
    }
    if (!liberer_requetes(*agent)) quitter_sans_detruire(*mcp, statut);
    return statut;
  } catch (const InterruptionClavier&) {
    return 130;
  }
}

}  // namespace velmora::cli
