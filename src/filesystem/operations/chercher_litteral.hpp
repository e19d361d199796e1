// Littéral requis d'une expression régulière : un texte que toute correspondance contient, lu dans le
// motif, pour écarter d'un coup les fichiers où il n'apparaît pas.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::chercher {

// Littéral que toute correspondance de l'expression contient, quand on peut le lire à coup sûr dans le
// motif : la plus longue suite de caractères littéraux hors de tout groupe, sans alternative au premier
// niveau. Absent au moindre doute (options en ligne, verbes, citations \Q…\E, syntaxe inconnue).
// `sans_casse` : caractères non ASCII exclus (le repliement de casse Unicode n'est pas comparé ici).
std::optional<std::string> litteral_requis(std::string_view motif, bool sans_casse);

}  // namespace velmora::chercher
