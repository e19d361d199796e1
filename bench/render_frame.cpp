// Rendu d'une trame 200×60 après le changement d'une ligne : différence, codage et écriture sur un
// pseudo-terminal vidé par un fil, face à l'écriture seule des mêmes octets préparés d'avance.
#include <vector>

#include "commun.hpp"
#include "terminal/peintre.hpp"
#include "terminal/sortie.hpp"
#include "terminal_commun.hpp"

int main() {
  using namespace velmora;
  constexpr int TOURS = 2000;
  bench::TerminalVide tty;
  const terminal::Grille a = bench::trame_stylee(0);
  terminal::Grille b = a;
  b.ecrire(0, 30, std::string(200, ' '), {});
  b.ecrire(0, 30, "› une ligne de la saisie change à chaque frappe", {terminal::Couleur::rvb(0xff6b1a), {}, 1});
  const terminal::Grille* trames[2] = {&b, &a};

  terminal::Peintre peintre;
  terminal::Sortie sortie(tty.esclave());
  peintre.peindre(a, sortie.tampon());
  sortie.envoyer();
  // Les octets de chaque passage (A→B, B→A), préparés pour le pair.
  std::vector<std::string> prepares(2);
  for (int i = 0; i < 2; ++i) {
    peintre.peindre(*trames[i], prepares[i]);
    terminal::ecrire_tout(tty.esclave(), prepares[i]);
  }
  const auto [nous, pair] = bench::medianes_alternees([&] {
    for (int i = 0; i < TOURS; ++i) {
      peintre.peindre(*trames[i & 1], sortie.tampon());
      if (!sortie.envoyer()) std::abort();
    }
  }, [&] {
    for (int i = 0; i < TOURS; ++i)
      if (!terminal::ecrire_tout(tty.esclave(), prepares[i & 1])) std::abort();
  }, 15);
  bench::rapporter("render_frame", nous, pair, 2.0);
  return 0;
}
