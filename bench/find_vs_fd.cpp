// Recherche de fichiers par nom (« *.h », fichiers seulement) sur une copie de /usr/include, plafonds
// relevés pour tout parcourir. Le pair est fd (fdfind), lancé sur la même copie dans la même exécution
// avec le même motif et le même filtre de type (--type f --glob '*.h') : il parcourt tout l'arbre et
// imprime chaque chemin trouvé, sortie lue en entier ; son lancement de processus compte dans son temps.
// Notre côté fait en plus ce que l'outil rend : taille et date de chaque fichier trouvé.
// (L'arbre ASCII n'a pas de mesure : borné à 400 lignes, triées, il n'a pas de pair qui fasse le même
// travail.)
#include <cstdio>

#include "commun.hpp"
#include "corpus.hpp"
#include "filesystem/operations/trouver.hpp"

int main() {
  const auto corpus = velmora::bench::copie_usr_include();
  const std::string racine = (*corpus / "include").native();

  std::size_t trouves = 0;
  // Les deux côtés en alternance, pour que la charge de la machine pèse pareil sur chacun.
  const auto mesure = velmora::bench::medianes_alternees(
      [&] {
        const auto r = velmora::trouver::find_paths(
            {.root = racine, .name_pattern = "*.h", .max_depth = 1000, .max_results = 1'000'000'000});
        trouves = r["count"].get<std::size_t>();
      },
      [&] { velmora::bench::lancer_pair({"fdfind", "--type", "f", "--glob", "*.h", ".", racine}); }, 9);
  const double nous = mesure.nous, pair = mesure.pair;
  std::fprintf(stderr, "find_vs_fd : %zu fichiers, nous %.1f ms, fd %.1f ms\n", trouves, nous * 1e3, pair * 1e3);
  velmora::bench::rapporter("find_vs_fd", mesure, 1.5);
  return 0;
}
