#include "filesystem/operations/lignes.hpp"

#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "socle/processeur.hpp"
#include "socle/texte.hpp"

#ifdef VELMORA_AVX2
#include <immintrin.h>
#endif

namespace velmora::lignes {

namespace {

// Octets qui peuvent ouvrir une fin de ligne.
struct TableFins {
  bool candidat[256] = {};
  TableFins() {
    for (unsigned c : {0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x1Cu, 0x1Du, 0x1Eu, 0xC2u, 0xE2u}) candidat[c] = true;
  }
};
const TableFins table_fins;

#ifdef __SSE2__
// Les octets de `v` que marque `table_fins` : 0x0A–0x0D, 0x1C–0x1E, 0xC2 et 0xE2 (0xFF par octet marqué).
inline __m128i candidats_fin(__m128i v) {
  const __m128i t1 = _mm_sub_epi8(v, _mm_set1_epi8(0x0A));
  const __m128i t2 = _mm_sub_epi8(v, _mm_set1_epi8(0x1C));
  return _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(t1, _mm_set1_epi8(3)), t1),
                   _mm_cmpeq_epi8(_mm_min_epu8(t2, _mm_set1_epi8(2)), t2)),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2))),
                   _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE2)))));
}
#endif

#ifdef __SSE2__
// Les octets de `v` qui sont une fin de ligne d'un octet autre que LF (0x0B–0x0D, 0x1C–0x1E), et ceux qui
// peuvent ouvrir une fin de plusieurs octets (C2, E2) : 0xFF par octet marqué.
inline __m128i fins_un_octet(__m128i v) {
  const __m128i t1 = _mm_sub_epi8(v, _mm_set1_epi8(0x0B));
  const __m128i t2 = _mm_sub_epi8(v, _mm_set1_epi8(0x1C));
  return _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(t1, _mm_set1_epi8(2)), t1),
                      _mm_cmpeq_epi8(_mm_min_epu8(t2, _mm_set1_epi8(2)), t2));
}
inline __m128i amorces(__m128i v) {
  return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2))),
                      _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE2))));
}
// Les octets de `v0` (suivi de `v1` et `v2`, les mêmes octets décalés de un et deux) qui ouvrent C2 85 ou
// E2 80 A8/A9.
inline __m128i fins_multi(__m128i v0, __m128i v1, __m128i v2) {
  const __m128i nel = _mm_and_si128(_mm_cmpeq_epi8(v0, _mm_set1_epi8(static_cast<char>(0xC2))),
                                    _mm_cmpeq_epi8(v1, _mm_set1_epi8(static_cast<char>(0x85))));
  const __m128i separateur = _mm_and_si128(
      _mm_and_si128(_mm_cmpeq_epi8(v0, _mm_set1_epi8(static_cast<char>(0xE2))),
                    _mm_cmpeq_epi8(v1, _mm_set1_epi8(static_cast<char>(0x80)))),
      _mm_cmpeq_epi8(_mm_or_si128(v2, _mm_set1_epi8(1)), _mm_set1_epi8(static_cast<char>(0xA9))));
  return _mm_or_si128(nel, separateur);
}
#endif

#ifdef VELMORA_AVX2
// Les mêmes sur 32 octets.
__attribute__((target("avx2"))) inline __m256i fins_un_octet_avx2(__m256i v) {
  const __m256i t1 = _mm256_sub_epi8(v, _mm256_set1_epi8(0x0B));
  const __m256i t2 = _mm256_sub_epi8(v, _mm256_set1_epi8(0x1C));
  return _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(t1, _mm256_set1_epi8(2)), t1),
                         _mm256_cmpeq_epi8(_mm256_min_epu8(t2, _mm256_set1_epi8(2)), t2));
}
__attribute__((target("avx2"))) inline __m256i amorces_avx2(__m256i v) {
  return _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xC2))),
                         _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xE2))));
}
__attribute__((target("avx2"))) inline __m256i fins_multi_avx2(__m256i v0, __m256i v1, __m256i v2) {
  const __m256i nel = _mm256_and_si256(_mm256_cmpeq_epi8(v0, _mm256_set1_epi8(static_cast<char>(0xC2))),
                                       _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(static_cast<char>(0x85))));
  const __m256i separateur = _mm256_and_si256(
      _mm256_and_si256(_mm256_cmpeq_epi8(v0, _mm256_set1_epi8(static_cast<char>(0xE2))),
                       _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(static_cast<char>(0x80)))),
      _mm256_cmpeq_epi8(_mm256_or_si256(v2, _mm256_set1_epi8(1)), _mm256_set1_epi8(static_cast<char>(0xA9))));
  return _mm256_or_si256(nel, separateur);
}

// La boucle de `fins_simples` sur 32 octets à la fois, de `p` tant que 34 octets tiennent avant `fin` :
// ajoute les LF à `n` ; faux dès qu'une autre fin de ligne paraît. `p` s'arrête là où la boucle finit.
// Les octets qui suivent ne sont lus que dans un bloc qui a des amorces de fins de plusieurs octets.
__attribute__((target("avx2"))) bool fins_simples_avx2(const char*& p, const char* fin, std::size_t& n) {
  const __m256i c0a = _mm256_set1_epi8(0x0A);
  const __m256i zero = _mm256_setzero_si256();
  __m256i autres = zero;  // fins de ligne autres que LF rencontrées
  __m256i somme = zero;   // nombre de LF, par quart de registre
  while (p + 34 <= fin) {
    __m256i compte = zero;  // compteurs d'octets, vidés avant de déborder
    for (int k = 0; k < 255 && p + 34 <= fin; ++k, p += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      autres = _mm256_or_si256(autres, fins_un_octet_avx2(v));
      const __m256i a = amorces_avx2(v);
      if (!_mm256_testz_si256(a, a))
        autres = _mm256_or_si256(
            autres, fins_multi_avx2(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2))));
      compte = _mm256_sub_epi8(compte, _mm256_cmpeq_epi8(v, c0a));
    }
    if (!_mm256_testz_si256(autres, autres)) return false;
    somme = _mm256_add_epi64(somme, _mm256_sad_epu8(compte, zero));
  }
  alignas(32) std::uint64_t parts[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(parts), somme);
  n += static_cast<std::size_t>(parts[0] + parts[1] + parts[2] + parts[3]);
  return true;
}
#endif

// Vrai quand l'octet en `p` ouvre une fin de ligne autre que LF, ou pourrait en ouvrir une avec des
// octets qui suivent `fin` (C2, E2 ou E2 80 en dernier).
bool autre_fin(const char* p, const char* fin) {
  const auto c = static_cast<unsigned char>(*p);
  if (c == 0x0A || !table_fins.candidat[c]) return false;
  const std::size_t reste = static_cast<std::size_t>(fin - p);
  if (c == 0xC2) return reste < 2 || static_cast<unsigned char>(p[1]) == 0x85;
  if (c == 0xE2) {
    if (reste < 2) return true;
    if (static_cast<unsigned char>(p[1]) != 0x80) return false;
    return reste < 3 || (static_cast<unsigned char>(p[2]) | 1) == 0xA9;
  }
  return true;
}

}  // namespace

const char* prochain_candidat(const char* p, const char* fin) {
#ifdef __SSE2__
  while (p + 16 <= fin) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned masque = static_cast<unsigned>(_mm_movemask_epi8(candidats_fin(v)));
    if (masque != 0) return p + __builtin_ctz(masque);
    p += 16;
  }
#endif
  while (p < fin && !table_fins.candidat[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

std::size_t longueur_fin(const char* p, const char* fin) {
  return texte::fin_de_ligne_en(std::string_view(p, static_cast<std::size_t>(fin - p)), 0);
}

std::optional<std::size_t> DecoupeurLignes::fins_simples(std::string_view octets) const {
  if (!_retenu.empty()) return std::nullopt;
  const char* p = octets.data();
  const char* fin = p + octets.size();
  std::size_t n = 0;
#ifdef VELMORA_AVX2
  if (processeur::avx2() && !fins_simples_avx2(p, fin, n)) return std::nullopt;
#endif
#ifdef __SSE2__
  const __m128i c0a = _mm_set1_epi8(0x0A);
  const __m128i zero = _mm_setzero_si128();
  __m128i autres = zero;  // fins de ligne autres que LF rencontrées
  __m128i somme = zero;   // nombre de LF, par moitié de registre
  while (p + 18 <= fin) {
    __m128i compte = zero;  // compteurs d'octets, vidés avant de déborder
    for (int k = 0; k < 255 && p + 18 <= fin; ++k, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      autres = _mm_or_si128(autres, fins_un_octet(v));
      if (_mm_movemask_epi8(amorces(v)) != 0)
        autres = _mm_or_si128(autres, fins_multi(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2))));
      compte = _mm_sub_epi8(compte, _mm_cmpeq_epi8(v, c0a));
    }
    somme = _mm_add_epi64(somme, _mm_sad_epu8(compte, zero));
  }
  if (_mm_movemask_epi8(autres) != 0) return std::nullopt;
  n += static_cast<std::size_t>(_mm_cvtsi128_si64(somme)) +
       static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(somme, somme)));
#endif
  for (; p < fin; ++p) {
    if (*p == '\n')
      ++n;
    else if (autre_fin(p, fin))
      return std::nullopt;
  }
  return n;
}

void DecoupeurLignes::sauter(std::string_view octets) {
  if (!octets.empty()) _ouverte = octets.back() != '\n';
}

void DecoupeurLignes::ajouter(std::string_view octets, const Fragment& fragment, const FinLigne& fin_ligne) {
  if (_retenu.empty()) {
    _traiter(octets, false, fragment, fin_ligne);
  } else {
    std::string tout = std::move(_retenu);
    _retenu.clear();
    tout.append(octets);
    _traiter(tout, false, fragment, fin_ligne);
  }
}

bool DecoupeurLignes::terminer(const Fragment& fragment, const FinLigne& fin_ligne) {
  if (!_retenu.empty()) {
    std::string tout = std::move(_retenu);
    _retenu.clear();
    _traiter(tout, true, fragment, fin_ligne);
  }
  const bool ouverte = _ouverte;
  _ouverte = false;
  return ouverte;
}

void DecoupeurLignes::_traiter(std::string_view octets, bool dernier, const Fragment& fragment,
                              const FinLigne& fin_ligne) {
  const char* debut = octets.data();
  const char* fin = debut + octets.size();
  const char* ligne = debut;
  const char* p = debut;
  while (p < fin) {
    p = prochain_candidat(p, fin);
    if (p >= fin) break;
    const auto c = static_cast<unsigned char>(*p);
    const std::size_t reste = static_cast<std::size_t>(fin - p);
    // Une fin possible coupée par la limite du morceau : on la garde pour le morceau suivant.
    const bool coupee =
        !dernier && ((c == 0x0D && reste < 2) || (c == 0xC2 && reste < 2) ||
                     (c == 0xE2 && (reste == 1 || (reste == 2 && static_cast<unsigned char>(p[1]) == 0x80))));
    if (coupee) {
      if (p > ligne) {
        fragment(std::string_view(ligne, static_cast<std::size_t>(p - ligne)));
        _ouverte = true;
      }
      _retenu.assign(p, fin);
      return;
    }
    const std::size_t n = longueur_fin(p, fin);
    if (n == 0) {
      ++p;
      continue;
    }
    if (p > ligne) fragment(std::string_view(ligne, static_cast<std::size_t>(p - ligne)));
    fin_ligne();
    _ouverte = false;
    p += n;
    ligne = p;
  }
  if (p > ligne) {
    fragment(std::string_view(ligne, static_cast<std::size_t>(p - ligne)));
    _ouverte = true;
  }
}


}  // namespace velmora::lignes
