// Saisie au terminal en mode ligne : une ligne (lecture simple, ou prompt de la palette quand il est
// installé) et un mot de passe masqué par des « * ».
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velmora {

// Ctrl-C pendant une saisie ou une attente : ce n'est pas une std::exception, pour qu'un « attraper
// tout échec » ne l'avale jamais.
struct InterruptionClavier {};
// Fin de l'entrée standard (Ctrl-D sur une ligne vide).
struct FinDeSaisie {};

namespace commandes {
struct Session;
}

namespace saisie {

// Vrai quand l'entrée standard et la sortie standard sont toutes deux des terminaux.
bool _is_tty();

// Lecture d'une ligne par le prompt de la palette (complétion, historique) : `palette::read_line`, sauf
// quand un autre lecteur est installé (tests).
using LecteurPalette = std::function<std::string(commandes::Session&)>;
void installer_lecteur_palette(LecteurPalette lecteur);

// Une ligne, blancs retirés aux bouts : lecture simple (avec `prompt_text`) quand `plain`, sans session
// ou hors terminal ; sinon le prompt de la palette, qui dessine sa propre invite.
// Exceptions : FinDeSaisie, InterruptionClavier.
std::string read_input(std::string_view prompt_text, commandes::Session* session = nullptr, bool plain = false);

// Lecture simple d'une ligne sur l'entrée standard, sans sa fin de ligne, après `prompt_text`. Pendant la
// session plein écran, la ligne est demandée dans le champ de saisie de l'écran, sous `prompt_text`.
// Exceptions : FinDeSaisie à la fin de l'entrée ; InterruptionClavier quand Ctrl-C arrive pendant l'attente
// (en plein écran : question annulée par Échap ou Ctrl-C, tour interrompu, écran fermé).
std::string lire_ligne(std::string_view prompt_text);

// Mot de passe tel que tapé (jamais rogné) : au terminal, une « * » par caractère ; sinon lu sans écho.
// Pendant la session plein écran : demandé dans le champ de saisie de l'écran, masqué par des « * ».
// Exceptions : InterruptionClavier (en plein écran aussi : question annulée), FinDeSaisie.
std::string read_password(std::string_view prompt_text = "mot de passe : ");

// Lecteur masqué : mode cbreak, Entrée termine, Ctrl-C interrompt, Ctrl-D sur une saisie vide finit
// l'entrée, Retour arrière et Suppr effacent un caractère, Ctrl-U efface tout, autres contrôles ignorés.
// Les attributs du terminal sont remis à chaque sortie.
// Exceptions : InterruptionClavier, FinDeSaisie ; std::system_error quand le terminal ne répond pas.
std::string _lire_mot_de_passe_masque(std::string_view prompt_text);

}  // namespace saisie
}  // namespace velmora
