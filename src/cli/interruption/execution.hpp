// Exécution interruptible d'une requête du mode ligne : le travail tourne sur un fil détaché pendant que
// le fil appelant garde le clavier (Ctrl-C annule, Ctrl-D annule et fait suivre la fin d'entrée, une
// ligne tapée d'avance et validée par Entrée remplace la requête). Les rappels d'outil et de statut de
// l'agent passent par une file et sont rejoués sur le fil appelant.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent/agent.hpp"

namespace velmora::interruption {

// Ce que rend une exécution : (résultat, rien) après une fin normale ; (rien, la nouvelle ligne)
// quand l'utilisateur a remplacé la requête ; (rien, rien) après une interruption.
template <class T>
struct Resultat {
  std::optional<T> result;
  std::optional<std::string> replacement;
};

// Texte de la ligne de statut (discrète) montrée quand la requête annulée vit encore après les
// attentes bornées : la ligne de remplacement attend sa fin.
inline constexpr std::string_view ATTENTE_REQUETE_ANNULEE =
    "  la requête annulée n'a pas encore rendu la main ; la suivante attend sa fin (Ctrl-C pour abandonner)";

// Levée par une exécution quand un second Ctrl-C arrive pendant l'attente bornée de la requête que le
// premier a annulée : l'utilisateur quitte le programme.
struct SortieDemandee {};

struct Issue {
  std::optional<std::string> remplacement;
  bool interrompue = false;
};

// Le cœur, sans type : `travail` range lui-même sa valeur.
// Exceptions : FinDeSaisie ; l'échec de `travail` autre que AgentInterrupted ; celui du surveillant.
Issue _executer(Agent& agent, std::function<void()> travail, const std::function<void()>& on_interrupted,
               const std::function<void()>& on_cancel = {});

// Vrai quand le fil de la dernière exécution vit encore (requête abandonnée après les attentes bornées,
// ou surveillance interrompue par une fin d'entrée).
bool fil_requete_vivant();

// Attend au plus `limite` la fin du fil de la dernière exécution. Sortie : vrai quand aucun fil de
// requête ne vit plus. Sûr depuis n'importe quel fil.
bool attendre_fil_requete(std::chrono::milliseconds limite);

// Lance `work` sur un fil de travail et surveille le clavier (ou attend le fil sans limite quand
// l'entrée n'est pas un terminal).
// Entrées : l'agent qui répond (ses rappels d'outil et de statut sont détournés pendant l'exécution ;
// il est annulé sur Ctrl-C et Ctrl-D) ; `work`, sans argument, exécuté sur le fil de travail ;
// `on_interrupted` (peut être vide), appelé sur le fil appelant après une interruption ou un remplacement ;
// `on_cancel` (peut être vide), appelé aussitôt après un Ctrl-C, avant l'attente bornée du fil annulé (la
// ligne de statut de l'annulation). Le fil de travail s'appelle « velmora-requete ».
// Sortie : voir `Resultat`. L'annulation est réservée avant le départ du fil : un Ctrl-C qui arrive
// avant que la requête ne commence n'est pas perdu. Une ligne de remplacement ne rend la main qu'une
// fois le fil annulé terminé (après les attentes bornées, l'attente continue, dite par une ligne de statut).
// De même, une exécution ne lance son travail qu'une fois fini le fil de la précédente (un Ctrl-C rend
// la main après 15 s même si ce fil vit encore) ; un Ctrl-C pendant cette attente renonce à la requête :
// (rien, rien), sans appeler `on_interrupted`.
// Exceptions : FinDeSaisie (Ctrl-D pendant la surveillance : requête annulée, commandes en cours tuées
// avec leur groupe, fil attendu 15 s au plus ; ou Ctrl-D pendant les 15 s d'attente du fil annulé :
// l'attente cesse, `on_interrupted` est appelé, les commandes en cours sont tuées avec leur groupe, le fil
// n'est plus attendu) ; SortieDemandee (un second Ctrl-C pendant ces 15 s : de même) ; tout échec de `work`
// autre que AgentInterrupted, relevé sur le fil appelant une fois chaque événement en file rejoué.
// L'interruption clavier ne sort jamais d'ici.
template <class T>
Resultat<T> run_interruptible(Agent& agent, std::function<T()> work, const std::function<void()>& on_interrupted = {},
                              const std::function<void()>& on_cancel = {}) {
  auto valeur = std::make_shared<std::optional<T>>();
  Issue issue = _executer(agent, [valeur, work = std::move(work)] { *valeur = work(); }, on_interrupted, on_cancel);
  if (issue.remplacement) return {std::nullopt, std::move(issue.remplacement)};
  if (issue.interrompue) return {};
  return {std::move(*valeur), std::nullopt};
}

}  // namespace velmora::interruption
