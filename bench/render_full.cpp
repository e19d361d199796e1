// Rendu complet d'une trame 200×60 de cases stylées (repeinture entière, comme après un
// redimensionnement) : codage et écriture sur un pseudo-terminal, face à l'écriture seule des mêmes
// octets préparés d'avance. Une repeinture entière arrive seule sur un terminal au repos : chaque trame
// part d'un terminal vidé, et ce qui est compté de chaque côté est le temps qui va du début du travail
// (codage compris) jusqu'à ce que le terminal ait lu le dernier octet. Le codage s'ajoute donc en entier
// au temps du pair ; des trames écrites à la suite laisseraient au contraire les écritures du pair se
// chevaucher avec la lecture du terminal, ce qu'aucune repeinture réelle ne connaît.
#include "commun.hpp"
#include "terminal/peintre.hpp"
#include "terminal/sortie.hpp"
#include "terminal_commun.hpp"

namespace {

double maintenant() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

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
  const auto mesure = bench::medianes_alternees_mesurees([&] {
    double t = 0;
    for (int i = 0; i < TOURS; ++i) {
      const double debut = maintenant();
      peintre.invalider();
      peintre.peindre(trame, sortie.tampon());
      const std::size_t attendus = tty.lus() + sortie.tampon().size();
      if (!sortie.envoyer()) std::abort();
      tty.attendre_lus(attendus);
      t += maintenant() - debut;
    }
    return t;
  }, [&] {
    double t = 0;
    for (int i = 0; i < TOURS; ++i) {
      const double debut = maintenant();
      const std::size_t attendus = tty.lus() + prepare.size();
      if (!terminal::ecrire_tout(tty.esclave(), prepare)) std::abort();
      tty.attendre_lus(attendus);
      t += maintenant() - debut;
    }
    return t;
  }, 21);
  bench::rapporter("render_full", mesure, 1.5);
  return 0;
}
