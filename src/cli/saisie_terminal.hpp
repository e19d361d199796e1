// Lecture d'une ligne au terminal pour la saisie simple et pour la réponse à une question : hors du
// mode canonique (aucune limite de longueur), avec les touches d'édition du terminal, l'invite
// redessinée sous les lignes écrites par les autres fils et après une suspension (Ctrl-Z puis `fg`) ; et
// la réserve des lignes tapées d'avance, que ce lecteur et `garder_lignes_tapees_d_avance` remplissent
// avec la même édition.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "terminal/ligne_simple.hpp"

namespace velmora::saisie {

// Le prompt simple lit au terminal : désormais, la frappe d'avance est gardée pour lui.
void noter_prompt_simple();

// Vrai quand une ligne (ou une fin d'entrée) tapée d'avance attend d'être rendue.
bool lignes_gardees();

// La première ligne gardée d'avance, après l'invite déjà écrite : montrée telle qu'elle aurait été
// tapée quand `montrer`, sinon seulement la fin de ligne. Rien quand aucune n'attend.
// Exceptions : FinDeSaisie pour une fin d'entrée gardée.
std::optional<std::string> ligne_gardee(bool montrer);

// La ligne commencée d'avance au prompt simple (son édition), retirée de la réserve : la surveillance
// du clavier la reprend. Vide quand rien n'est commencé.
terminal::EditionLigne prendre_ligne_commencee();
// Rend à la réserve une ligne commencée qu'aucune touche n'a changée, quand le prompt simple lit au
// terminal et qu'aucune autre n'a été commencée depuis.
void rendre_ligne_commencee(const terminal::EditionLigne& edition);
// Quand le prompt simple lit au terminal : range `octets`, tapés d'avance, dans la réserve avec la
// même édition que la lecture (lignes finies gardées, la dernière commencée). Sinon ne fait rien.
void garder_octets(std::string_view octets);
// Quand le prompt simple lit au terminal : garde `ligne`, validée d'avance, derrière celles qui attendent
// (rien après une fin d'entrée gardée). Sinon ne fait rien.
void garder_ligne(std::string ligne);

// Une ligne lue sur le terminal de l'entrée standard après `invite` (qu'il écrit), sans sa fin : celle
// gardée d'avance s'il y en a une, sinon tapée, montrée avec ce qui en était commencé d'avance quand
// `echo`. Pendant la lecture, SIGINT interrompt ; une ligne affichée par un autre fil passe au-dessus de
// l'invite, redessinée dessous avec le texte tapé ; Ctrl-Z rend le terminal et suspend le processus, qui
// redessine l'invite et le texte tapé à la reprise. Ce que le mode canonique tenait déjà est lu
// d'abord, et ce qui suit la ligne (ou la fin de l'entrée) dans une lecture est gardé d'avance. Les
// attributs du terminal sont remis à chaque sortie.
// Sortie : la ligne ; rien (sans rien avoir écrit) quand le terminal ne peut quitter le mode canonique.
// Exceptions : FinDeSaisie (touche de fin sur une ligne vide, terminal fermé sans texte),
// InterruptionClavier, std::system_error quand le terminal ne se lit ou ne s'écrit plus.
std::optional<std::string> lire_au_terminal(std::string_view invite, bool montrer_gardee, bool echo);

// La réponse à une question, lue sur le terminal de l'entrée standard après `invite`, la dernière ligne
// de la question, écrite sous la forme `peinte` (le même texte, avec ses couleurs) et précédée, une
// fois, de `avant` (les lignes d'avant de la question). Comme `lire_au_terminal`, avec ces différences : la ligne est à la question seule (rien
// n'est pris des lignes gardées d'avance, ni de la ligne commencée d'avance) ; une ligne finie que le
// mode canonique tient déjà est la réponse, le reste lui étant laissé ; Échap est un caractère de la
// réponse (montré « ^[ »), comme en mode canonique ; ce qu'une lecture rend après la réponse va aux
// lignes gardées d'avance quand le prompt simple lit au terminal, sinon est jeté ; l'écho suit celui
// du terminal.
// Sortie et exceptions : celles de `lire_au_terminal`.
std::optional<std::string> lire_reponse_au_terminal(std::string_view avant, std::string_view invite,
                                                    std::string_view peinte);

}  // namespace velmora::saisie
