// Rendu complet d'une trame 200×60 de cases stylées (repeinture entière, comme après un
// redimensionnement) : codage et écriture sur un pseudo-terminal, face à l'écriture seule des mêmes
// octets préparés d'avance. Des deux côtés, un fil vide le terminal aussi vite qu'il le peut et le tour
// ne finit que lorsqu'il a tout lu : le temps compté va jusqu'à la livraison des octets, et le contrôle
// de flux du terminal pèse pareil sur les deux.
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
    std::size_t attendus = tty.lus();
    for (int i = 0; i < TOURS; ++i) {
      peintre.invalider();
      peintre.peindre(trame, sortie.tampon());
      attendus += sortie.tampon().size();
      if (!sortie.envoyer()) std::abort();
    }
    tty.attendre_lus(attendus);
  }, [&] {
    const std::size_t avant = tty.lus();
    for (int i = 0; i < TOURS; ++i)
      if (!terminal::ecrire_tout(tty.esclave(), prepare)) std::abort();
    tty.attendre_lus(avant + TOURS * prepare.size());
  }, 15);
  bench::rapporter("render_full", mesure, 1.5);
  return 0;
}
