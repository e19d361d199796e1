/*
 * Finds a byte pattern in a buffer by comparing two of its bytes at their offsets, then checking
 * the whole pattern where both agree. The constructor picks the two offsets once; `trouver` scans
 * with them by blocks of 32 starts, then 16, then one by one, as far as the build and the
 * processor allow. Each stage resumes at the position `p` the previous one left. Caseless search
 * folds ASCII letters of the text and expects a lowercase pattern, so `sequences_dangereuses`
 * lists the non-ASCII characters that this folding would miss.
 */
#include "filesystem/operations/chercher_rapide.hpp"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "socle/processeur.hpp"

#ifdef VELMORA_AVX2
#include <immintrin.h>
#endif

namespace velmora::chercher {

namespace {

unsigned char minuscule_ascii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Rang de fréquence approximatif d'un octet dans du texte source (plus petit : plus rare).
int frequence(unsigned char c) {
  if (c >= 0x80) return 5;
  if (c == ' ') return 100;
  if (c == '\t' || c == '\n') return 60;
  static const char* const courantes = "etaoinsrlcdhu";
  static const char* const moyennes = "pmfgbywv_(),;*=.#/0123456789";
  const unsigned char m = minuscule_ascii(c);
  // `strchr` also finds the terminating zero of its string, so a zero byte needs the `m != 0` test
  // to avoid being ranked as a common letter. Ranks run from 80 for `e` down to 68 for `u`.
  if (std::strchr(courantes, m) != nullptr && m != 0)
    return 80 - static_cast<int>(std::strchr(courantes, m) - courantes);
  if (std::strchr(moyennes, m) != nullptr && m != 0) return 50;
  if (m >= 'a' && m <= 'z') return 30;  // k, j, x, q, z
  return 20;
}

// Vrai quand `motif` commence à `p` (lettres ASCII du texte sans casse quand `ci`).
inline bool egal(const char* p, const std::string& motif, bool ci) {
  if (!ci) return std::memcmp(p, motif.data(), motif.size()) == 0;
  for (std::size_t i = 0; i < motif.size(); ++i)
    if (minuscule_ascii(static_cast<unsigned char>(p[i])) != static_cast<unsigned char>(motif[i])) return false;
  return true;
}

// Variante d'un octet du motif : celle du texte en minuscules, ou sa majuscule ASCII (`haute`).
inline char variante(const std::string& motif, bool ci, std::size_t i, bool haute) {
  // For a byte that is not a lowercase letter, or with case respected, both variants are equal and
  // the second comparison changes nothing.
  const auto c = static_cast<unsigned char>(motif[i]);
  if (ci && haute && c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  return static_cast<char>(c);
}

#ifdef VELMORA_AVX2
// La boucle de `Rapide::trouver` sur 32 positions à la fois, de `p` tant que 32 débuts tiennent avant
// `dernier` ; `p` s'arrête là où la boucle finit.
__attribute__((target("avx2"))) std::size_t trouver_avx2(const std::string& motif, bool ci, std::size_t i1,
                                                          std::size_t i2, const char* tampon, std::size_t& p,
                                                          std::size_t dernier) {
  const __m256i a1 = _mm256_set1_epi8(variante(motif, ci, i1, false));
  const __m256i b1 = _mm256_set1_epi8(variante(motif, ci, i1, true));
  const __m256i a2 = _mm256_set1_epi8(variante(motif, ci, i2, false));
  const __m256i b2 = _mm256_set1_epi8(variante(motif, ci, i2, true));
  // The last byte read is at `p + 31 + i2`. As `i2` is at most m - 1 and `dernier` is n - m, it
  // stays within the buffer.
  for (; p + 31 <= dernier; p += 32) {
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tampon + p + i1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tampon + p + i2));
    const __m256i e1 = _mm256_or_si256(_mm256_cmpeq_epi8(v1, a1), _mm256_cmpeq_epi8(v1, b1));
    const __m256i e2 = _mm256_or_si256(_mm256_cmpeq_epi8(v2, a2), _mm256_cmpeq_epi8(v2, b2));
    auto masque = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(e1, e2)));
    while (masque != 0) {
      // The lowest set bit is the earliest start, so the first candidate that passes the full
      // check is the first occurrence.
      const std::size_t c = p + static_cast<std::size_t>(__builtin_ctz(masque));
      if (egal(tampon + c, motif, ci)) return c;
      masque &= masque - 1;
    }
  }
  return std::string::npos;
}
#endif

}  // namespace

bool est_ascii(const char* p, std::size_t n) {
  std::size_t i = 0;
#ifdef __SSE2__
  __m128i acc = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
  if (_mm_movemask_epi8(acc) != 0) return false;
#endif
  unsigned char ou = 0;
  for (; i < n; ++i) ou |= static_cast<unsigned char>(p[i]);
  return ou < 0x80;
}

// Both offsets affect speed, not the result, since each candidate is verified in full. For "error"
// the ranks are 80, 73, 73, 77, 73: `r` at 1 is the rarest, the other `r`s are skipped as equal to
// it, and `o` at 3 becomes the second. A one-byte pattern uses offset 0 twice.
Rapide::Rapide(std::string motif, bool casse_ascii) : _motif(std::move(motif)), _ci(casse_ascii) {
  const std::size_t m = _motif.size();
  std::size_t premier = 0;
  for (std::size_t i = 1; i < m; ++i)
    if (frequence(_octet(i)) < frequence(_octet(premier))) premier = i;
  std::size_t second = premier == 0 ? (m > 1 ? 1 : 0) : 0;
  for (std::size_t i = 0; i < m; ++i)
    if (i != premier && _octet(i) != _octet(premier) && frequence(_octet(i)) < frequence(_octet(second))) second = i;
  if (m > 1 && second == premier) second = premier == 0 ? 1 : 0;
  _i1 = std::min(premier, second);
  _i2 = std::max(premier, second);
}

bool Rapide::_egal(const char* p) const { return egal(p, _motif, _ci); }

std::size_t Rapide::trouver(const char* tampon, std::size_t n, std::size_t depuis) const {
  const std::size_t m = _motif.size();
  // `n < m` must be tested before `n - m` is computed, as the unsigned subtraction would wrap
  // around.
  if (m == 0 || n < m || depuis > n - m) return std::string::npos;
  const std::size_t dernier = n - m;  // dernier début possible
  std::size_t p = depuis;
#ifdef VELMORA_AVX2
  if (processeur::avx2()) {
    // `p` is passed by reference: after a miss it stands at the first start not yet tested, and
    // fewer than 32 starts remain for the loops below.
    const std::size_t c = trouver_avx2(_motif, _ci, _i1, _i2, tampon, p, dernier);
    if (c != std::string::npos) return c;
  }
#endif
#ifdef __SSE2__
  const __m128i a1 = _mm_set1_epi8(variante(_motif, _ci, _i1, false));
  const __m128i b1 = _mm_set1_epi8(variante(_motif, _ci, _i1, true));
  const __m128i a2 = _mm_set1_epi8(variante(_motif, _ci, _i2, false));
  const __m128i b2 = _mm_set1_epi8(variante(_motif, _ci, _i2, true));
  for (; p + 15 <= dernier; p += 16) {
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tampon + p + _i1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tampon + p + _i2));
    const __m128i e1 = _mm_or_si128(_mm_cmpeq_epi8(v1, a1), _mm_cmpeq_epi8(v1, b1));
    const __m128i e2 = _mm_or_si128(_mm_cmpeq_epi8(v2, a2), _mm_cmpeq_epi8(v2, b2));
    unsigned masque = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(e1, e2)));
    while (masque != 0) {
      const std::size_t c = p + static_cast<std::size_t>(__builtin_ctz(masque));
      if (_egal(tampon + c)) return c;
      masque &= masque - 1;
    }
  }
#endif
  // Handles the starts too close to the end for a full block.
  for (; p <= dernier; ++p)
    if (_egal(tampon + p)) return p;
  return std::string::npos;
}

std::vector<std::string> sequences_dangereuses(std::string_view motif, bool regex) {
  std::vector<std::string> r;
  // The letter is looked up in both cases, since `a - 32` is its capital. With `regex`, "disk"
  // yields four sequences; without it, two.
  const auto contient = [&](char a) {
    return motif.find(a) != std::string_view::npos || motif.find(static_cast<char>(a - 32)) != std::string_view::npos;
  };
  if (contient('k')) r.push_back("\xE2\x84\xAA");  // signe kelvin
  if (contient('i')) {
    r.push_back("\xC4\xB0");             // I point suscrit
    if (regex) r.push_back("\xC4\xB1");  // i sans point
  }
  if (regex && contient('s')) r.push_back("\xC5\xBF");  // s long
  return r;
}

}  // namespace velmora::chercher
