// Rendu complet d'une trame 200×60 de cases stylées (repeinture entière, comme après un
// redimensionnement) : codage et écriture sur un pseudo-terminal vidé par un fil, face à l'écriture
// seule des mêmes octets préparés d'avance.
#include "commun.hpp"
#include "terminal/peintre.hpp"
#include "terminal/sortie.hpp"
#include "terminal_commun.hpp"

int main() {
  using namespace velmora;
  constexpr int TOURS = 200;
  bench::TerminalVide tty;
  const terminal::Grille trame = bench::trame_stylee(3);
  terminal::Peintre peintre;
  terminal::Sortie sortie(tty.esclave());
  std::string prepare;
  peintre.invalider();
  peintre.peindre(trame, prepare);
  const auto mesure = bench::medianes_alternees([&] {
    for (int i = 0; i < TOURS; ++i) {
      peintre.invalider();
      peintre.peindre(trame, sortie.tampon());
      if (!sortie.envoyer()) std::abort();
    }
  }, [&] {
    for (int i = 0; i < TOURS; ++i)
      if (!terminal::ecrire_tout(tty.esclave(), prepare)) std::abort();
  }, 15);
  bench::rapporter("render_full", mesure, 1.5);
  return 0;
}
