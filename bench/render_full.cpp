// Rendu complet d'une trame 200×60 de cases stylées (repeinture entière, comme après un
// redimensionnement) : codage et écriture sur un pseudo-terminal, face à l'écriture seule des mêmes
// octets préparés d'avance. Ce qui est compté de chaque côté est le temps de processeur du fil qui écrit
// (le codage et les appels d'écriture) : le temps passé à attendre que le terminal se vide n'en fait pas
// partie, si bien que le rapport montre ce que le codage ajoute à l'écriture. Un fil vide le terminal
// aussi vite qu'il le peut ; chaque tour attend, hors mesure, qu'il ait tout lu, pour que le suivant
// parte d'un terminal vide.
#include <time.h>

#include "commun.hpp"
#include "terminal/peintre.hpp"
#include "terminal/sortie.hpp"
#include "terminal_commun.hpp"

namespace {

// Temps de processeur du fil appelant (secondes), noyau compris.
double processeur_du_fil() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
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
    std::size_t attendus = tty.lus();
    const double debut = processeur_du_fil();
    for (int i = 0; i < TOURS; ++i) {
      peintre.invalider();
      peintre.peindre(trame, sortie.tampon());
      attendus += sortie.tampon().size();
      if (!sortie.envoyer()) std::abort();
    }
    const double t = processeur_du_fil() - debut;
    tty.attendre_lus(attendus);
    return t;
  }, [&] {
    const std::size_t avant = tty.lus();
    const double debut = processeur_du_fil();
    for (int i = 0; i < TOURS; ++i)
      if (!terminal::ecrire_tout(tty.esclave(), prepare)) std::abort();
    const double t = processeur_du_fil() - debut;
    tty.attendre_lus(avant + TOURS * prepare.size());
    return t;
  }, 21);
  bench::rapporter("render_full", mesure, 1.5);
  return 0;
}
