// Aiguillage d'une ligne donnée à la ligne de commande (commande « / », ligne de shell ou requête pour
// l'agent) et exécution unique de la requête donnée en argument. Les services des modules voisins que
// l'aiguillage et les modes interactifs emploient (passage au shell, marques « @ », lecture d'une ligne,
// exécution interruptible, session plein écran) passent par `Branchements`, avec un repli simple pour
// ceux qui n'existent pas encore.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent.hpp"
#include "cli/commandes/session.hpp"
#include "cli/lancement_options.hpp"
#include "cli/saisie.hpp"  // FinDeSaisie, InterruptionClavier

namespace velmora::cli {

// Ce que l'exécution interruptible rend : la réponse, ou la ligne tapée qui a remplacé la requête ;
// aucune des deux après une interruption.
struct ResultatRequete {
  std::optional<std::string> reponse;
  std::optional<std::string> remplacement;
};

struct Branchements {
  // Passage au shell : détection et exécution (absent : aucune ligne n'est une ligne de shell).
  std::function<bool(std::string_view ligne)> is_shell_command;
  std::function<void(std::string_view ligne, Agent& agent, bool plain)> shell;
  // Retire les marques « @ » des mentions de chemins.
  std::function<std::string(std::string_view texte)> sans_mentions;
  // Lit une ligne (blancs retirés aux bouts) ; absente à la fin de l'entrée ; lève InterruptionClavier
  // sur un Ctrl-C à l'invite.
  std::function<std::optional<std::string>(const std::string& invite, commandes::Session& session, bool plain)>
      lire_ligne;
  // Exécute `travail` (la requête) en laissant l'utilisateur l'interrompre ; `sur_interruption` (peut
  // être vide) est appelé quand la requête a été coupée, `sur_annulation` (peut être vide) aussitôt
  // après un Ctrl-C. Lève FinDeSaisie pour un Ctrl-D pendant la requête ; relève tout autre échec de
  // `travail`.
  std::function<ResultatRequete(Agent& agent, const std::function<std::string()>& travail,
                                const std::function<void()>& sur_interruption,
                                const std::function<void()>& sur_annulation)>
      executer_interruptible;
  // La session plein écran : disponible ? et son lancement (absent : le mode ligne sert toujours).
  std::function<bool()> plein_ecran_disponible;
  std::function<void(const OptionsLues& args, commandes::Session& session)> interactif_fixe;
};

// Les branchements du processus : les replis simples, remplacés par les modules qui les fournissent.
Branchements& branchements();

// Replis.
// Les marques « @ » retirées (`palette::sans_mentions`).
std::string sans_mentions_simple(std::string_view texte);
// La lecture de la saisie (`saisie::read_input`) : absente à la fin de l'entrée.
std::optional<std::string> lire_ligne_saisie(const std::string& invite, commandes::Session& session, bool plain);
// La requête tourne sur un fil de travail pendant que le clavier est surveillé (`run_interruptible`).
ResultatRequete executer_en_fond(Agent& agent, const std::function<std::string()>& travail,
                                 const std::function<void()>& sur_interruption,
                                 const std::function<void()>& sur_annulation = {});
// La requête tourne sur le fil appelant ; un Ctrl-C annule l'agent (`Agent::cancel`).
ResultatRequete executer_sur_place(Agent& agent, const std::function<std::string()>& travail,
                                   const std::function<void()>& sur_interruption,
                                   const std::function<void()>& sur_annulation = {});

// La ligne de statut d'une annulation, montrée aussitôt (la commande en cours, elle, continue) : sous
// `plain` sur l'erreur standard, sinon en ligne de statut de la console ; toujours par `console::afficher`.
// Texte : `console::INTERRUPTION_DEMANDEE`, celui du plein écran.
void montrer_interruption_demandee(bool plain);
// Sous `plain`, la ligne « · interrompu » sur l'erreur standard (par `console::afficher`) : une requête
// remplacée par une ligne tapée d'avance est une requête interrompue. Hors `plain`, rien : la ligne de
// statut « interrompu » est déjà montrée.
void montrer_remplacement(bool plain);

enum class Route { COMMANDE, SHELL, AGENT };
// La route d'une ligne, testée telle quelle : commande « / », puis ligne de shell, sinon l'agent.
Route router(std::string_view ligne, const Branchements& b = branchements());

// Lance une commande « / » ou une ligne de shell ; rend faux, sans rien faire, pour une requête.
bool executer_commande_ou_shell(const std::string& ligne, commandes::Session& session, bool plain,
                                const Branchements& b = branchements());

// La réponse imprimée : sous `plain` le texte tel quel suivi d'un saut de ligne (caractères de contrôle
// rendus visibles quand la sortie est un terminal), sinon la boîte de réponse.
void montrer_reponse(const std::string& reponse, bool plain);

// Exécution unique de la requête `args.prompt`.
// Sortie : le statut de sortie (0 ; 1 pour un échec ; 130 pour une requête interrompue).
int _oneshot(const OptionsLues& args, commandes::Session& session, const Branchements& b = branchements());

}  // namespace velmora::cli
