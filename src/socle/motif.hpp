// Motifs à jokers du système (« * », « ? », « [...] ») : pas fnmatch, ses règles diffèrent.
#pragma once

#include <string_view>

namespace velmora::motif {

struct Options {
  bool insensible_casse = false;  // comparaison sans casse (branche Windows, paramètre pour les tests)
};

// Vrai quand tout `texte` correspond à `motif`.
bool correspond(std::string_view texte, std::string_view motif, const Options& o = {});

}  // namespace velmora::motif
