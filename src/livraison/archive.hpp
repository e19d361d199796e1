// Extraction de l'exécutable d'une archive de publication tenue en mémoire (ZIP, ou tar compressé par
// gzip) : une seule entrée admise, fichier ordinaire, nom exact, taille bornée. Rien n'est écrit ici.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "livraison/manifeste.hpp"

namespace velmora::livraison {

// Les seuls noms d'entrée admis (casse comprise).
inline constexpr std::array<std::string_view, 2> NOMS_BINAIRES = {"velmora", "velmora.exe"};

// Le contenu de l'exécutable, le lecteur étant choisi par les deux premiers octets (« PK » : ZIP ;
// 1F 8B : tar gzip). `limite` borne la taille déclarée et lue d'une entrée (les tests la réduisent).
// Exceptions : LivraisonError « Archive refusée. » pour toute archive illisible, tronquée ou hors règle.
std::string extraire_binaire(std::string_view contenu, std::size_t limite = LIMITE_ARCHIVE);

// Règle des noms d'entrée : « \ » lu comme « / », blancs aux bouts retirés, un seul « ./ » de tête admis,
// aucun dossier, aucun « .. », rien d'absolu ; rend le nom nu (« velmora » ou « velmora.exe »).
// Exceptions : LivraisonError « Archive refusée. ».
std::string _nom_attendu(std::string_view nom);

}  // namespace velmora::livraison
