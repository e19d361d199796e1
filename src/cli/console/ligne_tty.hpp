// Lecture d'une ligne de réponse sur l'entrée standard laissée dans son mode normal (canonique, avec
// écho) : la ligne tapée, la fin d'entrée, ou Ctrl-C reçu comme signal d'interruption pendant la lecture.
#pragma once

#include <string>

namespace velmora::console {

struct LigneTty {
  enum class Fin { ligne, fin_entree, interruption };
  Fin fin = Fin::ligne;
  std::string texte;  // la ligne lue, sans sa fin (vide sauf pour `ligne`)
};

// Lit une ligne sur le descripteur 0, octet par octet (rien n'est lu au-delà de la fin de ligne, donc
// rien n'est pris à un lecteur suivant du même descripteur).
// Sortie : `ligne` avec le texte (une fin d'entrée après du texte rend ce texte) ; `fin_entree` quand
// l'entrée se termine (Ctrl-D sur une ligne vide) ou ne peut plus être lue ; `interruption` quand
// SIGINT arrive pendant la lecture, sur n'importe quel fil.
// Effets de bord : pendant la lecture seulement, SIGINT est détourné vers un gestionnaire à nous et
// débloqué pour le fil appelant ; l'action et le masque d'avant sont remis ensuite.
LigneTty lire_ligne_tty();

}  // namespace velmora::console
