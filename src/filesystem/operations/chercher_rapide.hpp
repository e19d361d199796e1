// Recherche rapide d'un motif d'octets dans un tampon, avec ou sans casse ASCII, et ce qui la rend sûre
// sur un texte non ASCII.
#pragma once

#include <cstddef>
#include <cstring>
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
  static unsigned char _minuscule(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
  }
  unsigned char _octet(std::size_t i) const { return static_cast<unsigned char>(_motif[i]); }
  bool _egal(const char* p) const {
    if (!_ci) return std::memcmp(p, _motif.data(), _motif.size()) == 0;
    for (std::size_t i = 0; i < _motif.size(); ++i)
      if (_minuscule(static_cast<unsigned char>(p[i])) != _octet(i)) return false;
    return true;
  }

  std::string _motif;
  bool _ci;
  std::size_t _i1 = 0, _i2 = 0;
};

// Séquences UTF-8 des caractères non ASCII dont la casse rejoint les lettres ASCII de `motif` (en
// minuscules) : un fichier qui en contient ne peut passer par la recherche rapide sans casse.
// `regex` : les repliements propres aux expressions régulières comptent aussi.
std::vector<std::string> sequences_dangereuses(std::string_view motif, bool regex);

}  // namespace velmora::chercher
