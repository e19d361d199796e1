// Une trame de la session plein écran après un cran de molette, avec un journal de 100 000 lignes,
// face à la même trame avec un journal de 100 lignes : le pair fait le même travail (défilement, vidage
// de la file, disposition, grille, peintre) sur un petit journal ; une trame doit coûter ce que la vue
// montre, pas ce que le journal tient.
#include <string>

#include "commun.hpp"
#include "plein_ecran_commun.hpp"

namespace {

double mesurer(int lignes) {
  using namespace velmora;
  console::EcranPlein e;
  std::string texte;
  for (int i = 0; i < lignes; ++i)
    texte += "\x1b[38;2;236;234;228mligne " + std::to_string(i) + " du journal, assez longue pour être pliée à la "
             "largeur de la fenêtre du journal quand elle dépasse cent soixante colonnes de texte visible\x1b[0m\n";
  e.ecrire(texte);
  bench::TramePleinEcran trame(e);
  trame.dessiner();  // pliage complet, une fois
  int sens = 1;
  return bench::mediane([&] {
    for (int i = 0; i < 200; ++i) {
      e.vue().defiler(sens * console::plein::_PAS_MOLETTE, e.journal().nb_frags());
      if (i % 50 == 49) sens = -sens;
      trame.dessiner();
    }
  });
}

}  // namespace

int main() {
  const double nous = mesurer(100000);
  const double pair = mesurer(100);
  velmora::bench::rapporter("journal_defilement", nous, pair, 1.3);
  return 0;
}
