// Remise en état du terminal en dernier recours : sur SIGTERM, SIGHUP, SIGINT et SIGQUIT quand ils
// gardent leur disposition par défaut (le signal termine le processus ; un gestionnaire posé avant
// reçoit le signal sans que rien soit remis), sur std::terminate et à la sortie du processus, les
// modes posés par les gardes encore vivants sont défaits et les attributs d'origine remis, puis ceux du
// lancement quand ils ont été notés. Tout ce que le gestionnaire de signal lit est préparé
// d'avance dans une mémoire statique ; il n'alloue rien et ne prend aucun verrou.
#pragma once

#include <cstddef>
#include <string_view>

#include <termios.h>

namespace velmora::terminal::restauration {

// Nombre maximal de gardes empilés (un mode brut dans un autre, par exemple).
inline constexpr std::size_t PROFONDEUR_MAX = 8;
// Taille maximale des octets de remise en état d'un garde.
inline constexpr std::size_t OCTETS_MAX = 256;

// Enregistre un état à remettre : `octets` sont écrits sur `fd_sortie` (s'ils ne sont pas vides),
// puis `origine` est posé sur `fd_terminal`. Installe au premier appel les gestionnaires de signaux
// (sauf pour un signal ignoré), le crochet de std::terminate et celui de fin de processus.
// Sortie : le jeton à rendre à `retirer` ou à `restaurer`.
// Exceptions : std::length_error si la pile est pleine ou les octets trop longs.
std::size_t empiler(int fd_terminal, const termios& origine, int fd_sortie, std::string_view octets);

// Remet en état l'enregistrement `jeton` s'il ne l'a pas déjà été (écriture des octets puis
// attributs, après l'envoi de la sortie en attente), puis le retire de la pile. Ne lève rien.
void restaurer(std::size_t jeton) noexcept;

// Remet en état tous les enregistrements actifs, du plus récent au plus ancien ; chacun une seule
// fois même si plusieurs fils ou signaux arrivent ensemble. Sûr dans un gestionnaire de signal.
void restaurer_tout() noexcept;

// Note les attributs de `fd_terminal` tels qu'au lancement (rien si ce n'est pas un terminal) :
// `restaurer_tout`, après les enregistrements de la pile, les remet quand ils ont changé et que le
// processus tient le premier plan du terminal (depuis l'arrière-plan, il serait arrêté par SIGTTOU).
// Un lecteur qui a changé le terminal sans s'être noté ici ne le laisse donc pas changé. Un second
// appel remplace le premier. Installe les gestionnaires comme `empiler`.
void noter_depart(int fd_terminal);
// Le terminal rendu pour la fin du programme : `restaurer_tout`, et dès lors un mode posé par un garde
// (un fil qui le reprend à ce moment, après un arrêt par exemple) est défait aussitôt (voir `fermee`).
// Sûr dans un gestionnaire de signal. Sans retour en arrière.
void fermer() noexcept;
// Vrai une fois `fermer` appelé.
bool fermee() noexcept;

// Nombre d'enregistrements actifs (pour les tests).
std::size_t profondeur() noexcept;

}  // namespace velmora::terminal::restauration
