// Recherche de texte sur une copie de /usr/include, plafonds relevés pour tout parcourir : texte simple
// sans casse avec deux lignes de contexte (grep_vs_rg), puis expression régulière sans casse avec le même
// contexte (grep_regex_vs_rg). Le pair est ripgrep, lancé sur la même copie dans la même exécution avec
// les mêmes options (--ignore-case --line-number --context 2, --fixed-strings pour le texte simple, sans
// fichier de configuration) : il parcourt tout l'arbre, lit chaque fichier et imprime chaque ligne
// trouvée avec son contexte, sortie lue en entier ; son lancement de processus compte dans son temps.
// Notre côté rend les mêmes lignes et leur contexte en JSON.
#include <cstdio>

#include "commun.hpp"
#include "corpus.hpp"
#include "filesystem/operations/chercher.hpp"

using velmora::chercher::grep_paths;

int main() {
  const auto corpus = velmora::bench::copie_usr_include();
  const std::string racine = (*corpus / "include").native();

  struct Mesure {
    const char* nom;
    const char* motif;
    bool regex;
  };
  const Mesure mesures[] = {
      {"grep_vs_rg", "static inline", false},
      {"grep_regex_vs_rg", R"(\bstruct\s+\w+_t\b)", true},
  };
  for (const auto& m : mesures) {
    std::size_t trouves = 0;
    std::vector<std::string> argv = {"rg", "--no-config", "--ignore-case", "--line-number", "--context", "2"};
    if (!m.regex) argv.push_back("--fixed-strings");
    argv.insert(argv.end(), {"--", m.motif, racine});
    // Les deux côtés en alternance, pour que la charge de la machine pèse pareil sur chacun.
    const auto mesure = velmora::bench::medianes_alternees(
        [&] {
          const auto r = grep_paths(
              {.root = racine, .pattern = m.motif, .regex = m.regex, .max_depth = 1000, .max_results = 1'000'000'000});
          trouves = r["count"].get<std::size_t>();
        },
        [&] { velmora::bench::lancer_pair(argv); }, 9);
    const double nous = mesure.nous, pair = mesure.pair;
    std::fprintf(stderr, "%s : %zu lignes, nous %.1f ms, rg %.1f ms\n", m.nom, trouves, nous * 1e3, pair * 1e3);
    velmora::bench::rapporter(m.nom, mesure, 1.2);
  }
  return 0;
}
