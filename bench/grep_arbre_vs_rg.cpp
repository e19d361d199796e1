// Recherche de texte sur un arbre de nombreux petits fichiers (500 dossiers de 100 fichiers de 2 Kio au
// plus, voir corpus.hpp), avec les options de grep_vs_rg : texte simple sans casse avec deux lignes de
// contexte, plafonds relevés pour tout parcourir. Le pair est ripgrep, lancé sur le même arbre dans la
// même exécution (--no-config --ignore-case --line-number --context 2 --fixed-strings) : il parcourt
// tout l'arbre, lit chaque fichier et imprime chaque ligne trouvée avec son contexte, sortie lue en
// entier ; son lancement de processus compte dans son temps. Notre côté rend les mêmes lignes et leur
// contexte en JSON. Ici pèse ce que coûte chaque fichier : ouverture, lecture, passage d'un fil à l'autre.
#include <cstdio>

#include "commun.hpp"
#include "corpus.hpp"
#include "filesystem/operations/chercher.hpp"

int main() {
  const auto corpus = velmora::bench::arbre_petits_fichiers();
  const std::string racine = (*corpus / "arbre").native();
  const char* motif = "static inline";
  std::size_t trouves = 0;
  const auto mesure = velmora::bench::medianes_alternees(
      [&] {
        const auto r = velmora::chercher::grep_paths(
            {.root = racine, .pattern = motif, .max_depth = 1000, .max_results = 1'000'000'000});
        trouves = r["count"].get<std::size_t>();
      },
      [&] {
        velmora::bench::lancer_pair({"rg", "--no-config", "--ignore-case", "--line-number", "--context", "2",
                                     "--fixed-strings", "--", motif, racine});
      },
      9);
  std::fprintf(stderr, "grep_arbre_vs_rg : %zu lignes, nous %.1f ms, rg %.1f ms\n", trouves, mesure.nous * 1e3,
               mesure.pair * 1e3);
  velmora::bench::rapporter("grep_arbre_vs_rg", mesure, 1.2);
  return 0;
}
