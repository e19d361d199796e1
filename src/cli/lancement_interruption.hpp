// Interruption au clavier (Ctrl-C, signal SIGINT) de la ligne de commande : le gestionnaire de signal ne
// fait que noter l'interruption et réveiller un fil de garde par un tube ; ce fil appelle l'action en
// place (par exemple l'annulation de la requête de l'agent). Un appel système bloquant du fil principal
// est aussi interrompu (EINTR), ce qui laisse une lecture de ligne voir le Ctrl-C.
#pragma once

#include <functional>

#include "cli/saisie.hpp"  // InterruptionClavier

namespace velmora::cli {

// Installe les gestionnaires de SIGINT, SIGHUP, SIGTERM et SIGPIPE (sans reprise automatique des appels
// système ; SIGHUP, SIGTERM et SIGPIPE laissés ignorés s'ils l'étaient) et le fil de garde, une fois par
// processus ; les appels suivants ne font rien. Sur SIGHUP, SIGTERM ou SIGPIPE (sortie standard sans
// lecteur), le fil de garde (jamais le gestionnaire) appelle
// l'action de sortie en place (`ActionSortie`), remet le terminal et termine le processus par ce signal.
// Exceptions : std::system_error quand le tube ou le fil ne peuvent être créés.
void installer_interruption();

// Vrai quand un Ctrl-C est arrivé depuis le dernier `effacer_interruption`.
bool interruption_recue();
void effacer_interruption();
// Lève InterruptionClavier quand un Ctrl-C est arrivé (et l'efface).
void verifier_interruption();

// Sortie du programme demandée par l'utilisateur (double Ctrl-C) : la fin arrête les enfants sans
// attendre leur départ, comme sur signal. Sûr depuis n'importe quel fil.
void demander_sortie_immediate();
bool sortie_immediate_demandee();

// Sortie du programme décidée sur le fil de garde, depuis une action d'interruption, pendant que le fil
// principal travaille encore (double Ctrl-C d'une requête unique), en deux temps. `rendre_terminal` :
// terminal remis, puis sortie standard menée à /dev/null (ce que l'interface écrirait encore n'arrive
// plus au terminal). `finir_depuis_la_garde` : action de sortie en place (arrêt rapide des enfants), puis
// fin du processus avec `statut` sans destructeurs : rien de ce que le fil principal touche encore
// n'est détruit, et l'action d'interruption ne rendant jamais la main, ce fil reste arrêté au retrait
// de son `ActionInterruption`.
void rendre_terminal() noexcept;
[[noreturn]] void finir_depuis_la_garde(int statut) noexcept;

// Action appelée sur le fil de garde à chaque Ctrl-C (vide : aucune). Tenue pendant la vie de l'objet ;
// sa destruction remet l'action d'avant puis attend la fin d'une action en cours, qui ne survit donc
// jamais à ce qu'elle touche. Ne pas la détruire depuis une action.
class ActionInterruption {
 public:
  explicit ActionInterruption(std::function<void()> action);
  ~ActionInterruption();
  ActionInterruption(const ActionInterruption&) = delete;
  ActionInterruption& operator=(const ActionInterruption&) = delete;

 private:
  std::function<void()> _precedente;
};

// Action appelée sur le fil de garde avant la fin du processus sur SIGHUP, SIGTERM ou SIGPIPE (vide : aucune),
// par exemple l'arrêt des enfants ; elle doit rendre la main dans un délai court. Tenue pendant la vie
// de l'objet, retirée comme `ActionInterruption`.
class ActionSortie {
 public:
  explicit ActionSortie(std::function<void()> action);
  ~ActionSortie();
  ActionSortie(const ActionSortie&) = delete;
  ActionSortie& operator=(const ActionSortie&) = delete;

 private:
  std::function<void()> _precedente;
};

}  // namespace velmora::cli
