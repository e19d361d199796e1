// Écritures brutes sur les flux standard ; un échec d'écriture remonte à l'appelant.
#pragma once

#include <cstdio>
#include <string_view>

namespace velmora::console {

// Écrit `texte` sur `flux` sans rien ajouter.
// Exceptions : std::system_error quand l'écriture échoue (flux fermé, disque plein…).
void ecrire_flux(std::FILE* flux, std::string_view texte);
// Vide le tampon de `flux`. Exceptions : std::system_error en cas d'échec.
void vider_flux(std::FILE* flux);

}  // namespace velmora::console
