// Saisie au terminal en mode ligne : une ligne (lecture simple, ou prompt de la palette quand il est
// installé) et un mot de passe masqué par des « * ».
#pragma once

#include <functional>
#include <optional>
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

// Une ligne, blancs retirés aux bouts : lecture simple (avec `prompt_text`) quand `plain`, sans session,
// hors terminal ou sur un terminal qui ne sait pas dessiner ; sinon le prompt de la palette, qui dessine
// sa propre invite. À la lecture simple, une ligne lue au terminal l'est hors de son mode canonique
// (aucune limite de longueur ; touches d'effacement, d'effacement de la ligne et du mot du terminal ;
// Ctrl-D sur une ligne vide finit l'entrée, ailleurs il est sans effet) et perd les séquences des
// touches spéciales ; une ligne lue d'un tube arrive telle quelle.
// Exceptions : FinDeSaisie, InterruptionClavier.
std::string read_input(std::string_view prompt_text, commandes::Session* session = nullptr, bool plain = false);

// Quand le prompt simple lit au terminal : lit sans attendre ce qui y a été tapé ou collé d'avance et
// en fait ce que la lecture du prompt simple en aurait fait (mêmes touches d'édition ; une fin
// d'entrée sur une ligne vide, rien sur une ligne commencée) ; les lignes finies sont gardées, et les
// lectures de ligne suivantes (`lire_ligne`, `read_password`) les rendent dans l'ordre avant de lire le
// terminal, chacune montrée après l'invite (un mot de passe ne l'est pas) ; la ligne commencée est
// reprise par la lecture suivante. À appeler avant de passer le terminal en mode cbreak, qui jette ce
// qui n'a pas été lu. Sinon, ne fait rien.
void garder_lignes_tapees_d_avance();
// Oublie les lignes gardées d'avance, comme le terminal jette sa frappe non lue sur Ctrl-C.
void oublier_lignes_tapees_d_avance();

// Retire d'une ligne lue au prompt simple ce que les touches spéciales y laissent : séquences CSI
// (« ESC [ … final ») et SS3 (« ESC O … final »), même coupées en fin de ligne, et ESC seul. Le reste est
// gardé octet pour octet.
std::string _sans_sequences_touches(std::string_view ligne);

// Question posée par une commande (courriel, mot de passe) : `read_password` quand `masque`, sinon
// `lire_ligne` (séquences des touches spéciales retirées d'une réponse lue au terminal) ; en plein
// écran, dans le champ de saisie de l'écran.
// Sortie : la réponse telle que lue, ou absente quand la question est annulée (Échap, Ctrl-C, fin de
// l'entrée, écran fermé). En mode ligne, une question annulée laisse le curseur en début de ligne.
// Exceptions : std::system_error quand le terminal ne répond pas.
std::optional<std::string> poser_question(std::string_view prompt_text, bool masque);

// Lecture simple d'une ligne sur l'entrée standard (ou gardée d'avance), sans sa fin de ligne, après
// `prompt_text` (voir `lire_au_terminal` : une ligne écrite par un autre fil passe au-dessus de
// l'invite, redessinée dessous, comme après Ctrl-Z puis `fg`). Pendant la session plein écran, la ligne
// est demandée dans le champ de saisie de l'écran, sous `prompt_text`.
// Exceptions : FinDeSaisie à la fin de l'entrée ; InterruptionClavier quand Ctrl-C arrive pendant l'attente
// (en plein écran : question annulée par Échap ou Ctrl-C, tour interrompu, écran fermé).
std::string lire_ligne(std::string_view prompt_text);

// Mot de passe tel que tapé (jamais rogné) : au terminal, une « * » par caractère ; sinon lu sans écho.
// Pendant la session plein écran : demandé dans le champ de saisie de l'écran, masqué par des « * ».
// En mode ligne, une saisie interrompue ou finie laisse le curseur en début de ligne.
// Exceptions : InterruptionClavier (en plein écran aussi : question annulée), FinDeSaisie.
std::string read_password(std::string_view prompt_text = "mot de passe : ");

// Lecteur masqué : mode cbreak, Entrée termine, Ctrl-C interrompt, Ctrl-D sur une saisie vide finit
// l'entrée, Retour arrière et Suppr effacent un caractère, Ctrl-U efface tout, autres contrôles ignorés.
// Les attributs du terminal sont remis à chaque sortie, celle du programme par un signal comprise ;
// Ctrl-Z les remet le temps de la suspension, et la reprise repose le mode masqué et redessine
// l'invite avec ses « * » (sur une ligne neuve après Ctrl-Z, en place après un arrêt venu d'ailleurs).
// Exceptions : InterruptionClavier, FinDeSaisie ; std::system_error quand le terminal ne répond pas.
std::string _lire_mot_de_passe_masque(std::string_view prompt_text);

}  // namespace saisie
}  // namespace velmora
