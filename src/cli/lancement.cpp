#include "cli/lancement.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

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
#include "cli/lancement_boucle.hpp"
#include "cli/lancement_interruption.hpp"
#include "cli/lancement_options.hpp"
#include "cli/lancement_rappels.hpp"
#include "cli/lancement_routage.hpp"
#include "cli/lancement_sortie.hpp"
#include "environnement.hpp"
#include "filesystem/espace.hpp"
#include "mcp/manager.hpp"
#include "run_policy.hpp"
#include "securite.hpp"
#include "socle/erreurs_systeme.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora::cli {

namespace {

// Ce que `main` construit et tient jusqu'après la séquence de sortie, détruit dans l'ordre inverse :
// la session, puis l'agent, puis le gestionnaire MCP (déjà arrêté).
struct Programme {
  std::shared_ptr<mcp::McpManager> mcp;
  std::shared_ptr<Agent> agent;
  std::unique_ptr<commandes::Session> session;
};

// Réglages de sûreté et politique run, tirés des options et de l'environnement.
struct Surete {
  bool read_only = false;
  std::optional<bool> sandbox;
  std::optional<std::string> backend;
  bool sandbox_net = true;
  bool sandbox_on = false;
  std::string sandbox_label;
  std::shared_ptr<RunPolicy> policy;
};

Surete lire_surete(const OptionsLues& o) {
  Surete s;
  s.read_only = lecture_seule_demandee(o.read_only);
  s.sandbox = sandbox_demande(o.sandbox, o.no_sandbox);
  s.backend = sandbox_backend_demande(o.sandbox_backend);
  s.sandbox_net = sandbox_network_autorise(o.sandbox_no_net);
  s.sandbox_on = sandbox_effectif(s.sandbox, s.backend);
  s.sandbox_label = libelle_sandbox(s.sandbox, s.backend);
  s.policy = fabriquer_politique({.oui_automatique = o.yes, .cli_mode = o.run_mode});
  return s;
}

// Le gestionnaire MCP, tenu pour la fin dès sa création, puis démarré ; ses avertissements montrés.
void demarrer_mcp(Programme& p, const OptionsLues& o, const Surete& s, const std::string& workspace) {
  auto mcp = std::make_shared<mcp::McpManager>();
  p.mcp = mcp;
  tenir_pour_la_fin(mcp);
  // Les lignes d'erreur des serveurs : au journal en plein écran, sur l'erreur standard sinon.
  mcp->sur_erreurs_serveurs([](const std::string& serveur, const std::string& ligne) {
    try {
      console::afficher(console::ligne_erreur_serveur(serveur, ligne), true);
    } catch (const std::exception&) {
      // Erreur standard fermée : la ligne d'un serveur ne vaut pas d'arrêter la boucle MCP.
    }
  });
  // Les serveurs du fichier de l'espace attendent l'accord de l'utilisateur (jamais de l'espace lui-même).
  mcp->definir_accord(fabriquer_accord({.oui = o.yes || reglages::est_vrai(reglages::env("VELMORA_YES").value_or("")),
                                        .lecture_seule = s.read_only,
                                        .plain = o.plain,
                                        .interactif = !o.prompt || o.prompt->empty()}));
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
}

// L'agent, sa confirmation des commandes liée à son registre, puis la session.
void construire_session(Programme& p, const OptionsLues& o, const Surete& s, const std::string& workspace) {
  // Le registre est celui de l'agent au moment de la confirmation ; l'agent n'existe pas encore ici.
  auto agent_tenu = std::make_shared<std::weak_ptr<Agent>>();
  OnBeforeTool before;
  if (!s.read_only)
    before = _fabriquer_before_tool(o.plain, s.policy, [agent_tenu]() -> std::shared_ptr<Tools> {
      const std::shared_ptr<Agent> a = agent_tenu->lock();
      return a ? a->tools : nullptr;
    });
  p.agent = Agent::files({
      .model = o.model,
      .host = o.host,
      .workspace = workspace,
      .on_thinking = o.plain ? OnThinking{} : OnThinking([] { return std::make_unique<console::Thinking>(); }),
      .on_tool = o.plain ? OnTool{} : _on_tool_suivi([agent_tenu] {
        const std::shared_ptr<Agent> a = agent_tenu->lock();
        const std::shared_ptr<Annulation> annulation = a ? a->_cancel.get() : nullptr;
        return annulation && annulation->is_set();
      }),
      .on_status = o.plain ? OnStatus{} : OnStatus([](const std::string& l) { console::show_status(l); }),
      .on_before_tool = before,
      .read_only = s.read_only,
      .sandbox = s.sandbox,
      .sandbox_network = s.sandbox_net,
      .sandbox_backend = s.backend,
      .mcp = p.mcp,
  });
  *agent_tenu = p.agent;
  tenir_pour_la_fin(p.agent);
  p.session.reset(new commandes::Session{
      .agent = p.agent,
      .model = o.model,
      .ollama_host = o.host,
      .plain = o.plain,
      .read_only = s.read_only,
      .confirm_run = s.policy->demande_confirmation(),
      .run_policy = s.policy,
      .sandbox = s.sandbox_on,
      .sandbox_backend = s.sandbox_label,
      .mcp = p.mcp,
  });
}

// Du gestionnaire MCP à la fin de la requête unique ou de la session interactive. Sortie : le statut.
int executer(Programme& p, const OptionsLues& o) {
  const Surete s = lire_surete(o);
  const std::string workspace = espace::detect(o.workspace).string();
  demarrer_mcp(p, o, s, workspace);
  verifier_interruption();
  construire_session(p, o, s, workspace);
  verifier_interruption();
  commandes::choisir_mode_demarrage(*p.session);
  verifier_interruption();
  if (o.prompt && !o.prompt->empty()) return _oneshot(o, *p.session, branchements());
  _interactive(o, *p.session, branchements());
  return 0;
}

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
  installer_interruption();

  // Toutes les issues passent par la séquence de sortie avant que rien ne soit détruit.
  int statut = 0;
  std::string message;
  std::exception_ptr echec;
  {
    Programme p;
    try {
      statut = executer(p, *analyse.options);
    } catch (const InterruptionClavier&) {
      statut = 130;
    } catch (const console::SortieFermee&) {
      statut = STATUT_SORTIE_FERMEE;
    } catch (const std::exception& e) {
      statut = 1;
      message = texte::assainir(erreurs_systeme::message(e));
      echec = std::current_exception();
    } catch (...) {
      statut = 1;
      echec = std::current_exception();
    }
    finir_programme(statut, message);
  }
  if (echec) std::rethrow_exception(echec);
  return statut;
}

}  // namespace velmora::cli
