// Surveillance du clavier pendant qu'une requête tourne sur un fil de travail : le fil principal tient
// l'entrée standard en mode cbreak, rejoue les rappels mis en file, répond aux confirmations remises
// par le fil de travail, fait l'écho d'une ligne tapée d'avance (Entrée la fait remplacer la requête)
// et change Ctrl-C en interruption, Ctrl-D en fin d'entrée. Le terminal est rendu tel quel à chaque sortie.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "agent/agent.hpp"
#include "cli/interruption/file.hpp"
#include "terminal/reveil.hpp"

namespace velmora::interruption {

// Fin d'un fil de travail détaché, partagée entre lui et ceux qui l'attendent : le fil appelle
// `terminer` en dernier ; les autres demandent s'il vit encore ou l'attendent, avec ou sans limite.
class FilTravail {
 public:
  FilTravail() = default;
  FilTravail(const FilTravail&) = delete;
  FilTravail& operator=(const FilTravail&) = delete;

  void terminer();
  bool vivant() const;
  // Sortie : vrai quand le fil a fini avant la limite.
  bool attendre(std::chrono::milliseconds limite);
  void attendre();
  // Sonne quand le fil finit (pour une attente qui surveille aussi d'autres descripteurs).
  const terminal::Reveil& reveil() const { return _reveil; }

 private:
  mutable std::mutex _m;
  std::condition_variable _cv;
  bool _fini = false;
  terminal::Reveil _reveil;
};

inline constexpr std::chrono::milliseconds ATTENTE_TOUR{100};
inline constexpr std::chrono::seconds ATTENTE_FIL{15};
inline constexpr std::string_view INVITE_FRAPPE = "  \u203a ";

// Vrai quand on peut surveiller la frappe au terminal sans bloquer le fil de travail : l'entrée
// standard (descripteur 0) est un terminal.
bool can_watch_stdin();

// Efface la ligne courante (retour chariot, ESC [ K) et vide la sortie ; sans verrou.
void clear_line();

// Surveille le clavier tant que `thread` vit. Entrées : l'agent (seul `cancel` sert), le fil de travail,
// la file de ses rappels et les rappels d'origine de l'agent (jamais ceux qui mettent en file).
// La ligne tapée d'avance est éditée comme au prompt simple (touches d'effacement, de la ligne et du mot
// du terminal ; séquences des touches spéciales avalées, jamais prises pour du texte ; effacement à la
// largeur affichée) et reprend la ligne commencée d'avance au prompt simple.
// Sortie : le texte tapé et validé par Entrée, rogné et non vide, une fois la requête annulée et le fil
// attendu 15 s au plus ; un texte vide quand des lignes gardées d'avance attendaient déjà : la ligne
// validée est gardée derrière elles et la suivante vient de la réserve ; rien quand le fil a fini de
// lui-même. Ce qu'une lecture rend après la ligne validée est gardé pour le prompt simple.
// Exceptions : InterruptionClavier (Ctrl-C, touche ou signal), FinDeSaisie (Ctrl-D, quoi qu'il y ait de
// tapé), sans rien annuler ; std::system_error quand les attributs du terminal sont illisibles (rien n'a
// changé) ; l'échec d'un rappel rejoué. Effets de bord : mode cbreak pendant la surveillance, attributs
// remis à chaque sortie ; déclare le surveillant à la confirmation et refuse en partant toute question
// en suspens ; pose et lève le drapeau de frappe de l'indicateur d'attente ; tant que la ligne de frappe
// est montrée, les lignes affichées par les autres fils (et les traces rejouées) passent au-dessus
// d'elle, redessinée dessous avec ce qui était tapé ; une ligne de frappe encore montrée à la sortie
// (fin du fil, Ctrl-C, Ctrl-D, échec) reste à l'écran, close par une fin de ligne ; celle qu'Entrée
// valide, ou qu'une question remplace, est effacée.
// Précondition : `can_watch_stdin()` ; appelé sur le fil principal, le fil de travail déjà lancé.
std::optional<std::string> watch_stdin(Agent& agent, FilTravail& thread, FileEvenements& events,
                                       const OnTool& on_tool, const OnStatus& on_status);

}  // namespace velmora::interruption
