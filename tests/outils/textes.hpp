// Petites aides de texte des tests : JSON écrit en clair dans le test, texte répété.
#pragma once

#include <string>

#include "socle/json.hpp"

namespace velmora::test {

// Le JSON écrit dans `s`, qui doit être valide (le test l'a écrit).
inline json::Valeur lu(const std::string& s) { return *json::parse(s); }

// `s` répété `n` fois.
inline std::string repeter(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

}  // namespace velmora::test
