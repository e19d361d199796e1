// Interruption au clavier (Ctrl-C, signal SIGINT) de la ligne de commande : le gestionnaire de signal ne
// fait que noter l'interruption et réveiller un fil de garde par un tube ; ce fil appelle l'action en
// place (par exemple l'annulation de la requête de l'agent). Un appel système bloquant du fil principal
// est aussi interrompu (EINTR), ce qui laisse une lecture de ligne voir le Ctrl-C.
#pragma once

#include <functional>

#include "cli/saisie.hpp"  // InterruptionClavier

namespace velmora::cli {

// Installe les gestionnaires de SIGINT, SIGHUP, SIGTERM, SIGQUIT et SIGPIPE (sans reprise automatique des
// appels système ; les signaux autres que SIGINT laissés ignorés s'ils l'étaient) et le fil de garde,
// une fois par processus ; les appels suivants ne font rien. Sur SIGHUP, SIGTERM, SIGQUIT ou SIGPIPE
// (sortie standard sans lecteur), le fil de garde (jamais le gestionnaire) mène la séquence de sortie
// (`finir_depuis_la_garde`) et termine le processus par ce signal. Note aussi les attributs du terminal
// de l'entrée standard tels qu'au lancement, que toute sortie remet (`terminal::restauration`).
// Exceptions : std::system_error quand le tube ou le fil ne peuvent être créés.
void installer_interruption();

// Vrai quand un Ctrl-C est arrivé depuis le dernier `effacer_interruption`.
bool interruption_recue();
void effacer_interruption();
// Lève InterruptionClavier quand un Ctrl-C est arrivé (et l'efface).
void verifier_interruption();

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

}  // namespace velmora::cli
