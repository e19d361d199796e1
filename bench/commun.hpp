// Outils communs des mesures : chronométrage par médiane (seule, ou des deux côtés en alternance) et
// ligne de rapport.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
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

// Médianes (secondes) des temps que rendent `nous` et `pair`, appelés en alternance `n` fois chacun
// après un tour d'échauffement, pour que la charge de la machine pèse pareil sur les deux. Chacun
// rend le temps de ce qu'il mesure (le reste de son travail n'est pas compté). Avec BENCH_DETAIL dans
// l'environnement, imprime aussi les deux temps.
inline std::pair<double, double> medianes_alternees_mesurees(const std::function<double()>& nous,
                                                             const std::function<double()>& pair, int n = 21) {
  nous();
  pair();
  std::vector<double> a, b;
  for (int i = 0; i < n; ++i) {
    a.push_back(nous());
    b.push_back(pair());
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (std::getenv("BENCH_DETAIL")) std::printf("  nous=%.6fs pair=%.6fs\n", a[a.size() / 2], b[b.size() / 2]);
  return {a[a.size() / 2], b[b.size() / 2]};
}

// Médianes (secondes) de `nous` et de `pair` chronométrés en entier, en alternance (voir plus haut).
inline std::pair<double, double> medianes_alternees(const std::function<void()>& nous, const std::function<void()>& pair,
                                                    int n = 21) {
  auto chrono = [](const std::function<void()>& f) {
    return [&f] {
      const auto d = std::chrono::steady_clock::now();
      f();
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - d).count();
    };
  };
  return medianes_alternees_mesurees(chrono(nous), chrono(pair), n);
}

// Imprime « bench <nom> ratio=<nous/pair> goal<=<but> ».
inline void rapporter(const char* nom, double nous, double pair, double but) {
  std::printf("bench %s ratio=%.3f goal<=%.1f\n", nom, pair > 0 ? nous / pair : 0.0, but);
  std::fflush(stdout);
}

}  // namespace velmora::bench
