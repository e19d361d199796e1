// Outils communs des mesures : chronométrage par médiane (seule, ou des deux côtés en alternance) et
// ligne de rapport.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

namespace velmora::bench {

// Mode court (BENCH_COURT dans l'environnement) : chaque mesure fait un seul tour de chaque côté, sans
// échauffement, pour vérifier qu'elle tourne et imprime sa ligne ; son rapport ne dit alors rien.
inline bool court() { return std::getenv("BENCH_COURT") != nullptr; }

// Arrête la mesure `nom`, avec une ligne qui le dit, quand le programme qu'elle lance manque.
inline void exiger_programme(const char* nom, const char* chemin) {
  if (::access(chemin, X_OK) == 0) return;
  std::fprintf(stderr, "%s : programme introuvable : %s\n", nom, chemin);
  std::exit(1);
}

// Médiane (en secondes) de `repetitions` exécutions de `f`, après un tour d'échauffement.
inline double mediane(const std::function<void()>& f, int repetitions = 7) {
  if (court()) repetitions = 1;
  else f();
  std::vector<double> t;
  for (int i = 0; i < repetitions; ++i) {
    auto d = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - d).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Résultat d'une mesure en alternance : médianes (secondes) de chaque côté et médiane des rapports
// nous/pair de chaque tour.
struct Mesure {
  double nous = 0, pair = 0, ratio = 0;
};

// Appelle `nous` et `pair` en alternance `n` fois chacun après un tour d'échauffement, pour que la
// charge de la machine pèse pareil sur les deux ; chacun rend le temps de ce qu'il mesure (le reste de
// son travail n'est pas compté). Le rapport retenu est la médiane des rapports des tours : un tour
// ralenti par la machine pèse sur ses deux côtés à la fois. Un tour où un côté rend un temps nul (ou
// qui n'est pas un nombre fini) n'a rien mesuré : il échoue, son rapport est infini. Avec BENCH_DETAIL
// dans l'environnement, imprime aussi les deux temps.
inline Mesure medianes_alternees_mesurees(const std::function<double()>& nous, const std::function<double()>& pair,
                                          int n = 21) {
  if (court()) {
    n = 1;
  } else {
    nous();
    pair();
  }
  std::vector<double> a, b, r;
  for (int i = 0; i < n; ++i) {
    // L'ordre des deux côtés change à chaque tour : aucun ne suit toujours l'autre.
    double x, y;
    if (i % 2 == 0) {
      x = nous();
      y = pair();
    } else {
      y = pair();
      x = nous();
    }
    a.push_back(x);
    b.push_back(y);
    const bool mesure = x > 0 && y > 0 && std::isfinite(x) && std::isfinite(y);
    if (!mesure) std::fprintf(stderr, "tour %d sans mesure (nous=%g s, pair=%g s) : tour en échec\n", i, x, y);
    r.push_back(mesure ? x / y : HUGE_VAL);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  const Mesure m{median(a), median(b), median(r)};
  if (std::getenv("BENCH_DETAIL")) std::printf("  nous=%.6fs pair=%.6fs\n", m.nous, m.pair);
  return m;
}

// `nous` et `pair` chronométrés en entier, en alternance (voir plus haut).
inline Mesure medianes_alternees(const std::function<void()>& nous, const std::function<void()>& pair, int n = 21) {
  auto chrono = [](const std::function<void()>& f) {
    return [&f] {
      const auto d = std::chrono::steady_clock::now();
      f();
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - d).count();
    };
  };
  return medianes_alternees_mesurees(chrono(nous), chrono(pair), n);
}

// Imprime « bench <nom> ratio=<nous/pair> goal<=<but> » ; un pair nul n'a rien mesuré : rapport infini.
inline void rapporter(const char* nom, double nous, double pair, double but) {
  std::printf("bench %s ratio=%.3f goal<=%.1f\n", nom, pair > 0 ? nous / pair : HUGE_VAL, but);
  std::fflush(stdout);
}
// Imprime la ligne d'une mesure en alternance : la médiane des rapports des tours.
inline void rapporter(const char* nom, const Mesure& m, double but) {
  std::printf("bench %s ratio=%.3f goal<=%.1f\n", nom, m.ratio, but);
  std::fflush(stdout);
}

}  // namespace velmora::bench
