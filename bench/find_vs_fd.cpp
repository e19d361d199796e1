// Recherche de fichiers par nom et arbre ASCII sur une copie de /usr/include, plafonds relevés pour tout
// parcourir, face à fd (fdfind) lancé sur la même copie dans la même exécution.
#include <cstdio>

#include "commun.hpp"
#include "corpus.hpp"
#include "filesystem/operations/arbre.hpp"
#include "filesystem/operations/trouver.hpp"

int main() {
  const auto corpus = velmora::bench::copie_usr_include();
  const std::string racine = (*corpus / "include").native();

  std::size_t trouves = 0;
  const double nous = velmora::bench::mediane([&] {
    const auto r = velmora::trouver::find_paths(
        {.root = racine, .name_pattern = "*.h", .max_depth = 1000, .max_results = 1'000'000'000});
    trouves = r["count"].get<std::size_t>();
  });
  const double pair = velmora::bench::mediane([&] {
    velmora::bench::lancer_pair({"fdfind", "--type", "f", "--glob", "*.h", ".", racine});
  });
  std::fprintf(stderr, "find_vs_fd : %zu fichiers, nous %.1f ms, fd %.1f ms\n", trouves, nous * 1e3, pair * 1e3);
  velmora::bench::rapporter("find_vs_fd", nous, pair, 1.5);

  // L'arbre est borné à 400 lignes : fd liste autant d'entrées, jusqu'à la même profondeur.
  const double arbre = velmora::bench::mediane(
      [&] { velmora::arbre::explore_tree({.root = racine, .max_depth = 8, .max_entries = 400}); });
  const double pair_arbre = velmora::bench::mediane([&] {
    velmora::bench::lancer_pair({"fdfind", "--max-depth", "9", "--max-results", "400", ".", racine});
  });
  std::fprintf(stderr, "tree_vs_fd : nous %.2f ms, fd %.2f ms\n", arbre * 1e3, pair_arbre * 1e3);
  velmora::bench::rapporter("tree_vs_fd", arbre, pair_arbre, 1.5);
  return 0;
}
