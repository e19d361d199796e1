// Lecture d'une fenêtre de lignes au milieu d'un gros fichier (200 Mo) face à `wc -l` sur le même
// fichier : les deux parcourent tout le fichier ; la lecture n'en garde que la fenêtre en mémoire (la
// croissance de la mémoire résidente est affichée à côté).
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "commun.hpp"
#include "corpus.hpp"
#include "filesystem/operations/texte.hpp"

namespace {

long rss_max_kio() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main() {
  velmora::test::DossierTemp d("velmora-bench");
  const auto chemin = d / "gros.txt";
  {
    std::string bloc;
    for (int i = 0; i < 20000; ++i)
      bloc += "ligne numéro " + std::to_string(i) + " : un peu de texte pour remplir la ligne\n";
    std::FILE* f = std::fopen(chemin.c_str(), "wb");
    std::size_t taille = 0;
    while (taille < 200u << 20) taille += std::fwrite(bloc.data(), 1, bloc.size(), f);
    std::fclose(f);
  }
  const long avant = rss_max_kio();
  std::int64_t total = 0;
  const auto mesure = velmora::bench::medianes_alternees(
      [&] {
        const auto r = velmora::texte_fichier::read_text(
            {.path = chemin.native(), .start_line = 1'500'000, .max_lines = 400});
        total = r["total_lines"].get<std::int64_t>();
      },
      [&] { velmora::bench::lancer_pair({"wc", "-l", chemin.native()}); }, 9);
  // Le pair tourne dans un processus à part : la croissance mesurée est la nôtre seule.
  const long croissance = rss_max_kio() - avant;
  const double nous = mesure.nous, pair = mesure.pair;
  std::fprintf(stderr, "lecture_vs_wc : %lld lignes, nous %.1f ms, wc %.1f ms, mémoire résidente +%ld Kio\n",
               static_cast<long long>(total), nous * 1e3, pair * 1e3, croissance);
  velmora::bench::rapporter("lecture_vs_wc", mesure, 2.0);
  return 0;
}
