// Confirmation avant qu'une commande `run` proposée par le modèle ne s'exécute, et sa remise au
// surveillant du clavier du mode ligne.
//
// `confirmer_run` est l'unique entrée : il consulte la politique de la session, pose la question par
// l'une de quatre voies selon qui tient le terminal (dialogue plein écran, remise au surveillant du
// clavier, refus sans terminal, question simple sur le terminal) puis applique la réponse à la politique.
//
// Côté surveillant (mode ligne) : pendant qu'une requête tourne sur un fil de travail, le fil principal
// tient le clavier ; une confirmation demandée sur le fil de travail y est déposée comme un ticket dans
// une file, et le surveillant la prend, pose la question avec `saisie_tty`, puis livre la réponse, qui
// réveille ce ticket-là seulement. Le surveillant déclare sa présence avec `noter_ecoute`, passe à chaque
// tour par `prendre_demande_ecoute` et livre avec `livrer_reponse_ecoute` ; en partant, `noter_ecoute`
// avec faux refuse tout ce qui attend encore.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "run_policy.hpp"

namespace velmora::console {

inline constexpr std::string_view _INVITE = "Exécuter ? [o] oui  [a] toujours  [s] cette cmd  [N] non ";
inline constexpr std::string_view ENTETE = "Confirmation requise avant run";
inline constexpr std::string_view COMMANDE_VIDE = "(commande vide)";
inline constexpr std::string_view REFUS_HORS_TTY = "run refusé hors TTY (pas de confirmation possible) : ";
inline constexpr std::string_view CONSEIL_HORS_TTY = "Relancez avec --yes, /run auto, ou VELMORA_RUN_MODE=auto.";
// Caractères de la commande gardés dans le message de refus.
inline constexpr std::size_t REFUS_MAX = 120;
// Ajouté au message d'échec de l'enregistrement du mode « auto ».
inline constexpr std::string_view MODE_SESSION_SEULE = " — ce mode ne vaut que pour cette session.";

struct OptionsConfirmation {
  bool plain = false;                  // rien de peint dans ce qui est imprimé
  std::shared_ptr<RunPolicy> policy{};  // absente : chaque commande est demandée, rien n'est retenu
};

// Demande à l'utilisateur s'il faut lancer `command`.
// Entrées : la commande telle que `run` l'exécutera ; `plain` et la politique de la session.
// Sortie : vrai pour la lancer (oui, toujours, ce motif), faux pour la refuser.
// La commande, bouts blancs retirés, est montrée et retenue telle quelle ; vide, elle est montrée comme
// « (commande vide) » et toujours demandée, et approuver son motif n'approuve rien. Quand la politique
// ne demande pas de confirmation, vrai tout de suite, rien n'est montré. Sinon la première voie qui
// s'applique : la session plein écran tourne → son dialogue ; un surveillant du clavier tient le
// terminal → la question lui est remise et ce fil attend sa réponse ; l'entrée ou la sortie standard
// n'est pas un terminal → message de refus sur l'erreur standard et faux (politique inchangée) ; sinon
// la question sur le terminal depuis ce fil. La réponse est appliquée à la politique sur ce fil ;
// quand l'enregistrement du mode « auto » échoue, le dit (le mode vaut pour la session).
// Exceptions : celles de l'écran plein écran et des écritures (std::system_error) passent.
// Effets de bord : bloque le fil appelant jusqu'à la réponse.
bool confirmer_run(std::string_view command, const OptionsConfirmation& o = {});

// La question posée sur le terminal, pour le surveillant du clavier qui a remis le terminal dans son
// mode normal. Montre l'invite puis lit une ligne, hors du mode canonique avec les touches d'édition du
// terminal quand l'entrée et la sortie sont des terminaux : les lignes affichées entre-temps par les
// autres fils passent au-dessus de la dernière ligne de la question, redessinée dessous avec ce qui était
// tapé. Fin d'entrée et Ctrl-C refusent (une fin de ligne est alors écrite). Une seule question à la
// fois sur le terminal, quel que soit le fil.
// Exceptions : std::system_error quand l'écriture échoue.
Decision saisie_tty(std::string_view commande, bool plain = false);
Decision _saisie_tty(std::string_view commande, bool plain);

// La question telle qu'elle s'écrit (sans fin de ligne finale) : forme simple quand `plain` est vrai ou
// les couleurs coupées, forme peinte sinon. Les caractères de contrôle de la commande sont rendus visibles.
std::string _texte_invite(std::string_view commande, bool plain);
// Écrit la question sur la sortie standard et la vide.
void _afficher_invite(std::string_view commande, bool plain);
// Le message de refus sans terminal (sans fin de ligne finale), peint RED en un bloc sauf `plain` ou
// couleurs coupées ; la commande coupée à 120 caractères, ses caractères de contrôle rendus visibles.
std::string _texte_refus(std::string_view commande, bool plain);
// Écrit le message de refus et une fin de ligne sur l'erreur standard.
void _avertir_hors_tty(std::string_view commande, bool plain);

// --- Remise au surveillant du clavier ---------------------------------------------------

// Une demande prise par le surveillant.
struct DemandeEcoute {
  std::string commande;
  bool plain = false;
};

// Déclare qu'un surveillant du clavier tient le terminal (vrai, avant de passer en mode cbreak) ou
// qu'il part (faux). En partant, toute demande déposée ou prise et pas encore livrée est refusée (NON)
// et son fil réveillé : personne ne reste bloqué sur une question qui ne sera plus posée.
void noter_ecoute(bool active);
// Vrai tant qu'un surveillant est déclaré.
bool ecoute_active();
// Dépose la demande et attend sa réponse, sans limite de temps. Le dépôt et le test de la présence
// d'un surveillant se font sous le même verrou.
// Sortie : la décision livrée ; absente, sans rien déposer, quand aucun surveillant n'est déclaré (la
// demande prend alors sa propre voie) ; NON aussitôt une fois la fin du programme commencée
// (`refuser_questions_pour_la_fin`).
std::optional<Decision> _confirmer_via_ecoute(std::string_view commande, bool plain);
// Prend la plus ancienne demande déposée, une seule fois. Absente quand rien n'attend ou qu'une demande
// prise n'a pas encore reçu sa réponse (une question à la fois).
std::optional<DemandeEcoute> prendre_demande_ecoute();
// Vrai tant qu'une demande est déposée ou prise sans réponse.
bool attente_ecoute();
// Livre la réponse de la demande prise (ou, s'il n'y en a pas, de la plus ancienne déposée) et réveille
// son fil, lui seul. Rien quand rien n'attend. Vrai vaut OUI, faux vaut NON.
void livrer_reponse_ecoute(Decision decision);
void livrer_reponse_ecoute(bool ok);

// La fin du programme : toute demande déposée ou prise et pas encore livrée est refusée (NON) et son
// fil réveillé aussitôt, et toute demande remise ensuite est refusée sans être posée. Sûr depuis
// n'importe quel fil.
void refuser_questions_pour_la_fin();

}  // namespace velmora::console
