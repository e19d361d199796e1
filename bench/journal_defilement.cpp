// Une trame de la session plein écran après un cran de molette, avec un journal de 100 000 lignes,
// face à la même trame avec un journal de 100 lignes : le pair fait le même travail (défilement, vidage
// de la file, disposition, grille, peintre) sur un petit journal ; une trame doit coûter ce que la vue
// montre, pas ce que le journal tient.
#include <optional>
#include <string>

#include "commun.hpp"
#include "plein_ecran_commun.hpp"

namespace {

// Un écran dont le journal tient `lignes` lignes, prêt à dessiner ; `tour` fait 200 crans de molette
// avec leurs trames.
struct Banc {
  velmora::console::EcranPlein e;
  std::optional<velmora::bench::TramePleinEcran> trame;
  int sens = 1;

  explicit Banc(int lignes) {
    using namespace velmora;
    std::string texte;
  for (int i = 0; i < lignes; ++i)
    texte += "\x1b[38;2;236;234;228mligne " + std::to_string(i) + " du journal, assez longue pour être pliée à la "
             "largeur de la fenêtre du journal quand elle dépasse cent soixante colonnes de texte visible\x1b[0m\n";
    e.ecrire(texte);
    trame.emplace(e);
    trame->dessiner();  // pliage complet, une fois
  }
  void tour() {
    for (int i = 0; i < 200; ++i) {
      e.vue().defiler(sens * velmora::console::plein::_PAS_MOLETTE, e.journal().nb_frags());
      if (i % 50 == 49) sens = -sens;
      trame->dessiner();
    }
  }
};

}  // namespace

int main() {
  Banc grand(100000), petit(100);
  const auto mesure = velmora::bench::medianes_alternees([&] { grand.tour(); }, [&] { petit.tour(); }, 9);
  velmora::bench::rapporter("journal_defilement", mesure, 1.3);
  return 0;
}
