// Les descripteurs standard au départ du processus : un lancement avec l'un d'eux fermé (`<&-`) ne
// laisse pas le premier tube ou fichier ouvert prendre sa place (le programme lirait alors son propre
// tube comme son entrée).
#pragma once

namespace velmora::lanceur {

// Ouvre /dev/null à la place de chacun des descripteurs 0, 1 et 2 qui est fermé ; une entrée standard
// fermée devient ainsi une fin d'entrée. À appeler en tout premier, avant toute ouverture. Ne lève rien
// (un /dev/null introuvable laisse le descripteur fermé).
void ouvrir_descripteurs_standard() noexcept;

}  // namespace velmora::lanceur
