// Recherche rapide d'un motif d'octets dans un tampon, avec ou sans casse ASCII, et ce qui la rend sûre
// sur un texte non ASCII.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::chercher {

// Vrai quand les `n` octets à partir de `p` sont tous ASCII.
bool est_ascii(const char* p, std::size_t n);

// Recherche rapide d'un motif d'octets : deux octets rares du motif sont testés ensemble à leur décalage,
// seize positions à la fois quand le processeur le permet (SSE2), puis le motif entier est vérifié.
// `casse_ascii` : le motif est en minuscules et les lettres ASCII du texte sont comparées sans casse.
class Rapide {
 public:
  Rapide(std::string motif, bool casse_ascii);

  // Première occurrence à partir de `depuis`, ou npos.
  std::size_t trouver(const char* tampon, std::size_t n, std::size_t depuis) const;

 private:
  unsigned char _octet(std::size_t i) const { return static_cast<unsigned char>(_motif[i]); }
  // Vrai quand le motif commence à `p`.
  bool _egal(const char* p) const;

  std::string _motif;
  bool _ci;
  std::size_t _i1 = 0, _i2 = 0;
};

// Séquences UTF-8 des caractères non ASCII dont la casse rejoint les lettres ASCII de `motif` (en
// minuscules) : un fichier qui en contient ne peut passer par la recherche rapide sans casse.
// `regex` : les repliements propres aux expressions régulières comptent aussi.
std::vector<std::string> sequences_dangereuses(std::string_view motif, bool regex);

}  // namespace velmora::chercher
