// Motifs à jokers du système (« * », « ? », « [...] ») : pas fnmatch, ses règles diffèrent.
#pragma once

#include <string_view>

namespace velmora::motif {

struct Options {
  bool insensible_casse = false;  // texte et motif mis en minuscules d'abord (branche Windows, tests)
};

// Vrai quand tout `texte` correspond à `motif` (ancré aux deux bouts), caractère par caractère :
// « * » : toute suite, vide comprise, barres obliques et fins de ligne comprises ; « ? » : un caractère ;
// « [abc] », « [a-z] » : un caractère de l'ensemble (plage à l'envers : vide), « [!…] » : un caractère
// hors de l'ensemble ; un « ] » juste après « [ » ou « [! » fait partie de l'ensemble ; un « [ » sans
// « ] » vaut pour lui-même ; la barre oblique inverse n'échappe rien ; tout autre caractère vaut pour
// lui-même, casse comprise (sauf option). Ne lève jamais ; UTF-8 invalide : U+FFFD.
bool correspond(std::string_view texte, std::string_view motif, const Options& o = {});

}  // namespace velmora::motif
