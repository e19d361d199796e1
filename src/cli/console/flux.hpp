// Écritures brutes sur les flux standard ; un échec d'écriture remonte à l'appelant.
#pragma once

#include <cstdio>
#include <string_view>
#include <system_error>

namespace velmora::console {

// Le flux n'a plus de lecteur (tube fermé, EPIPE) : le programme finit comme un programme arrêté par
// SIGPIPE, sans rien dire de cet échec (comme la plupart des programmes en ligne de commande).
class SortieFermee : public std::system_error {
 public:
  SortieFermee();
};

// Écrit `texte` sur `flux` sans rien ajouter.
// Exceptions : SortieFermee quand le flux n'a plus de lecteur ; std::system_error pour tout autre échec
// de l'écriture (flux fermé, disque plein…).
void ecrire_flux(std::FILE* flux, std::string_view texte);
// Vide le tampon de `flux`. Exceptions : comme `ecrire_flux`.
void vider_flux(std::FILE* flux);

}  // namespace velmora::console
