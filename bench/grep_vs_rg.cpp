// Recherche de texte sur une copie de /usr/include, plafonds relevés pour tout parcourir, face à
// ripgrep lancé sur la même copie dans la même exécution (texte simple sans casse avec contexte, puis
// expression régulière).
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
    const double nous = velmora::bench::mediane([&] {
      const auto r = grep_paths(
          {.root = racine, .pattern = m.motif, .regex = m.regex, .max_depth = 1000, .max_results = 1'000'000'000});
      trouves = r["count"].get<std::size_t>();
    });
    std::vector<std::string> argv = {"rg", "--no-config", "--ignore-case", "--line-number", "--context", "2"};
    if (!m.regex) argv.push_back("--fixed-strings");
    argv.insert(argv.end(), {"--", m.motif, racine});
    const double pair = velmora::bench::mediane([&] { velmora::bench::lancer_pair(argv); });
    std::fprintf(stderr, "%s : %zu lignes, nous %.1f ms, rg %.1f ms\n", m.nom, trouves, nous * 1e3, pair * 1e3);
    velmora::bench::rapporter(m.nom, nous, pair, 1.5);
  }
  return 0;
}
