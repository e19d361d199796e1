// Lecture d'une ligne au terminal pour la saisie simple : hors du mode canonique (aucune limite de
// longueur), avec les touches d'édition du terminal, l'invite redessinée sous les lignes écrites par
// les autres fils et après une suspension (Ctrl-Z puis `fg`) ; et la réserve des lignes tapées d'avance,
// que ce lecteur et `garder_lignes_tapees_d_avance` remplissent avec la même édition.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::saisie {

// Le prompt simple lit au terminal : désormais, la frappe d'avance est gardée pour lui.
void noter_prompt_simple();

// Vrai quand une ligne (ou une fin d'entrée) tapée d'avance attend d'être rendue.
bool lignes_gardees();

// La première ligne gardée d'avance, après l'invite déjà écrite : montrée telle qu'elle aurait été
// tapée quand `montrer`, sinon seulement la fin de ligne. Rien quand aucune n'attend.
// Exceptions : FinDeSaisie pour une fin d'entrée gardée.
std::optional<std::string> ligne_gardee(bool montrer);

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

}  // namespace velmora::saisie
