// Ce que permet le processeur, lu une fois : les boucles vectorielles sur 32 octets (AVX2) ne servent
// que sur un processeur qui les a, le programme restant construit pour tout x86-64.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_AVX2 1
#endif

namespace velmora::processeur {

#ifdef VELMORA_AVX2
inline bool avx2() {
  static const bool oui = __builtin_cpu_supports("avx2");
  return oui;
}
#else
inline bool avx2() { return false; }
#endif

}  // namespace velmora::processeur
