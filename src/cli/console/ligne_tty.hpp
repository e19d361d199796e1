// Lecture d'une ligne de réponse sur l'entrée standard laissée dans son mode normal (canonique, avec
// écho) : la ligne tapée, la fin d'entrée, ou Ctrl-C reçu comme signal d'interruption pendant la lecture.
#pragma once

#include <functional>
#include <string>

namespace velmora::console {

struct LigneTty {
  enum class Fin { ligne, fin_entree, interruption };
  Fin fin = Fin::ligne;
  std::string texte;  // la ligne lue, sans sa fin (vide sauf pour `ligne`)
};

// Lit une ligne sur le descripteur 0, un terminal en mode canonique (une lecture y rend au plus une
// ligne : rien n'est pris à un lecteur suivant du même descripteur).
// Sortie : `ligne` avec le texte (une fin d'entrée après du texte rend ce texte) ; `fin_entree` quand
// l'entrée se termine (Ctrl-D sur une ligne vide) ou ne peut plus être lue ; `interruption` quand
// SIGINT arrive pendant la lecture, sur n'importe quel fil.
// `montrer`, quand il est donné, est appelé une fois SIGINT capté et avant la lecture : ce qu'il écrit
// (l'invite) est à l'écran avant qu'un Ctrl-C puisse compter. Ses exceptions passent.
// Exceptions : std::system_error quand le tube de réveil ou le détournement de SIGINT ne peuvent être mis
// en place (rien n'a été lu).
// Effets de bord : pendant la lecture seulement, SIGINT réveille la lecture au lieu de son action
// habituelle, remise ensuite.
LigneTty lire_ligne_tty(const std::function<void()>& montrer = {});

}  // namespace velmora::console
