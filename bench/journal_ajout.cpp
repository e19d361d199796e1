// Ajout d'une réponse Markdown de 1 Mo (avec blocs de code) à un journal de 10 000 lignes, puis la
// trame suivante de la session plein écran, face au rendu de la même réponse dans la boîte de réponse
// du mode ligne (rendu puis écriture des rangées sur /dev/null, comme `show_reply` sur un terminal).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "cli/console/rendu.hpp"
#include "commun.hpp"
#include "plein_ecran_commun.hpp"
#include "terminal/sortie.hpp"

namespace {

std::string reponse_1mo() {
  std::string r;
  int i = 0;
  while (r.size() < (1u << 20)) {
    r += "## Partie " + std::to_string(i) + "\n\nUn paragraphe avec du **gras**, de l'*italique* et du `code` en ligne, "
         "assez long pour être replié dans la boîte de réponse à la largeur du terminal.\n\n"
         "- un point de liste\n- un autre point\n\n```python\ndef f" + std::to_string(i) +
         "(x):\n    return x * 2  # commentaire\n```\n\n";
    ++i;
  }
  return r;
}

}  // namespace

int main() {
  using namespace velmora;
  using horloge = std::chrono::steady_clock;
  const std::string reponse = reponse_1mo();
  std::string journal;
  for (int i = 0; i < 10000; ++i) journal += "ligne " + std::to_string(i) + " déjà dans le journal\n";
  const int nul = ::open("/dev/null", O_WRONLY);

  // Chaque tour part d'un écran neuf, préparé hors mesure.
  const auto mesure = bench::medianes_alternees_mesurees([&] {
    console::EcranPlein e;
    e.ecrire(journal);
    bench::TramePleinEcran trame(e);
    trame.dessiner();
    const auto d = horloge::now();
    e.ajouter_reponse(reponse);
    trame.dessiner();
    return std::chrono::duration<double>(horloge::now() - d).count();
  }, [&] {
    const auto d = horloge::now();
    console::RenduReponse r = console::rendre_reponse(reponse);
    std::string sortie = "\n";
    for (std::string_view l : r.lignes) {
      sortie.append(l);
      sortie += '\n';
    }
    sortie += '\n';
    terminal::ecrire_tout(nul, sortie);
    return std::chrono::duration<double>(horloge::now() - d).count();
  }, 7);
  ::close(nul);
  bench::rapporter("journal_ajout", mesure, 2.0);
  return 0;
}
