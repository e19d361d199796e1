// Outils communs des mesures : chronométrage par médiane et ligne de rapport.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <benchmark/benchmark.h>

namespace velmora::bench {

// Médiane (en secondes) de `repetitions` exécutions de `f`, après un tour d'échauffement.
inline double mediane(const std::function<void()>& f, int repetitions = 7) {
  f();
  std::vector<double> t;
  for (int i = 0; i < repetitions; ++i) {
    auto d = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - d).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Imprime « bench <nom> ratio=<nous/pair> goal<=<but> ».
inline void rapporter(const char* nom, double nous, double pair, double but) {
  std::printf("bench %s ratio=%.3f goal<=%.1f\n", nom, pair > 0 ? nous / pair : 0.0, but);
  std::fflush(stdout);
}

}  // namespace velmora::bench
