// Petites aides de texte des tests : JSON écrit en clair dans le test, texte répété.
#pragma once

#include <stdexcept>
#include <string>

#include "socle/json.hpp"

namespace velmora::test {

// Le JSON écrit dans `s` : un texte du test, ou une sortie du code essayé.
// Exceptions : std::runtime_error quand `s` n'est pas du JSON (le test échoue en le montrant).
inline json::Valeur lu(const std::string& s) {
  auto v = json::parse(s);
  if (!v) throw std::runtime_error("pas du JSON : " + s);
  return *v;
}

// `s` répété `n` fois.
inline std::string repeter(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

}  // namespace velmora::test
