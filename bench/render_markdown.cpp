// Rendu d'une réponse Markdown de 1 Mo dans la boîte de réponse (rangées encadrées, pliées et stylées,
// blocs de code relevés). Pair de render_markdown : cmark, dans le même processus, convertit le même
// texte en HTML (lecture de tout le Markdown et écriture d'un texte de sortie). Pair de
// render_markdown_lineaire : notre propre rendu de la réponse de 1 Mo, face au rendu d'une réponse de
// 10 Mo faite des mêmes morceaux ; dix fois le texte doit coûter au plus onze fois le temps. Aucun
// réglage de l'allocateur : le programme n'en a pas.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <cmark.h>

#include "cli/console/rendu.hpp"
#include "commun.hpp"

namespace {

// Un morceau de réponse typique : titres, paragraphes stylés et longs, listes imbriquées, code,
// citations, règles, accents.
std::string morceau(int i) {
  const std::string n = std::to_string(i);
  return "## Étape " + n + " : lecture du **module** `rendu`\n"
         "Voici ce que j'ai trouvé dans *src/cli/console* : le fichier principal [rendu.cpp](src/rendu.cpp) "
         "définit la boîte, et chaque ligne est pliée à la largeur utile avant d'être stylée. Les "
         "marques **gras**, *italique* et `code` sont retirées à l'affichage ; les liens gardent leur libellé.\n"
         "\n"
         "- premier point avec un peu de **texte** en gras\n"
         "  - sous-point numéro " + n + " qui est assez long pour devoir être plié sur deux lignes au moins dans la boîte\n"
         "    1. détail `a` et *b*\n"
         "2) autre élément ordonné\n"
         "> Une citation *courte* mais utile.\n"
         "```cpp\n"
         "int main(int argc, char** argv) {\n"
         "\treturn argc > 1 ? std::atoi(argv[1]) : 0;  // commentaire assez long pour être replié dans la boîte\n"
         "}\n"
         "```\n"
         "---\n"
         "### Remarque " + n + "\n"
         "Le résultat est correct, à vérifier avec les tests : `ctest -R Rendu` puis **relire** la sortie.\n"
         "\n";
}

std::string corpus(std::size_t octets) {
  std::string t;
  for (int i = 0; t.size() < octets; ++i) t += morceau(i);
  return t;
}

}  // namespace

int main() {
  ::setenv("COLUMNS", "100", 1);
  const std::string un_mo = corpus(1 << 20);
  const std::string dix_mo = corpus(10 << 20);

  std::size_t garde = 0;
  const auto mesure = velmora::bench::medianes_alternees(
      [&] { garde += velmora::console::rendre_reponse(un_mo).lignes.size(); },
      [&] {
        char* html = cmark_markdown_to_html(un_mo.data(), un_mo.size(), CMARK_OPT_DEFAULT);
        garde += html[0] != '\0';
        std::free(html);
      }, 9);
  velmora::bench::rapporter("render_markdown", mesure, 2.0);

  // Linéarité : 10 Mo face à 1 Mo, en alternance.
  const auto lineaire = velmora::bench::medianes_alternees(
      [&] { garde += velmora::console::rendre_reponse(dix_mo).lignes.size(); },
      [&] { garde += velmora::console::rendre_reponse(un_mo).lignes.size(); }, 15);
  velmora::bench::rapporter("render_markdown_lineaire", lineaire, 11.0);
  return garde == 0 ? 1 : 0;
}
