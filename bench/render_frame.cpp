// Une trame 200×60 après le changement d'une ligne : différence avec l'écran, codage et une écriture
// sur un pseudo-terminal vidé par un fil. Chaque trame est redessinée entière par de vrais composants
// (journal défilant avec sa barre, ligne de saisie qui change à chaque frappe, barre du bas), comme
// la boucle d'application la dessine : par-dessus la précédente, dans la grille qu'elle garde, qui
// ne change la version que des lignes vraiment changées. Le pair écrit seul, sur le même
// pseudo-terminal et dans la même exécution, les mêmes octets préparés d'avance, après le même
// dessin (non chronométré, des deux côtés). Une seconde ligne
// dit ce que coûte la trame entière, dessin compris, face au dessin sur une grille vidée.
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "commun.hpp"
#include "terminal/peintre.hpp"
#include "terminal/barre_outils.hpp"
#include "terminal/disposition.hpp"
#include "terminal/fenetre.hpp"
#include "terminal/sortie.hpp"
#include "terminal_commun.hpp"

int main() {
  using namespace velmora;
  using namespace velmora::terminal;
  constexpr int TOURS = 2000;
  bench::TerminalVide tty;
  auto feuille = std::make_shared<FeuilleStyles>(std::vector<std::pair<std::string, std::string>>{
      {"scrollbar.background", "bg:#303030"}, {"scrollbar.button", "bg:#a0a0a0"},
      {"bottom-toolbar", "bg:#202020 #c0c0c0"}, {"prompt", "#ff6b1a bold"}});
  // Journal de 500 lignes de fragments stylés, montré par sa fin.
  const std::vector<Fragments> journal = bench::lignes_stylees(500, 199);
  Fenetre::Options oj;
  oj.contenu = [&](int, int) { return Contenu{static_cast<int>(journal.size()), [&](int i) { return journal[static_cast<std::size_t>(i)]; }}; };
  oj.defilement = [&] { return static_cast<int>(journal.size()); };
  oj.marge_droite = barre_defilement;
  // Ligne de saisie : le texte change à chaque trame (une frappe).
  int tour = 0;
  Fenetre::Options os;
  os.contenu = [&](int, int) {
    return Contenu{1, [&](int) {
      return Fragments{{"class:prompt", "› "}, {"", tour & 1 ? "une ligne de la saisie change à chaque frappe"
                                                            : "une ligne de la saisie change à chaque frapp"}};
    }};
  };
  auto barre = std::make_shared<BarreOutils>(
      [] { return Fragments{{"", " modèle: local  "}, {"bold", "espace: ~/projet"}, {"", "  Ctrl-D pour quitter"}}; }, feuille);
  auto racine = std::make_shared<Pile>();
  racine->ajouter({std::make_shared<Fenetre>(oj, feuille), [](int) { return hauteur_ponderee(); }, {}});
  racine->ajouter({std::make_shared<Fenetre>(os, feuille), [](int) { return hauteur_fixe(1); }, {}});
  racine->ajouter({barre, [](int) { return hauteur_fixe(1); }, {}});

  // Une grille gardée d'une trame à l'autre, comme dans la boucle d'application : chaque trame est
  // composée par-dessus la précédente par les composants (non chronométré : c'est le dessin de
  // l'application, le même quel que soit le rendu), puis le peintre compare, code et écrit.
  Grille grille(200, 60);
  auto composer = [&](Grille& g) {
    g.ouvrir_trame();
    racine->dessiner(g, g.zone());
    g.fermer_trame();
    ++tour;
  };
  Peintre peintre(Peintre::Mode::plein_ecran);
  Sortie sortie(tty.esclave());
  composer(grille);
  peintre.peindre(grille, sortie.tampon());
  if (!sortie.envoyer()) std::abort();
  // Les octets de chaque passage (une trame puis l'autre), préparés pour le pair.
  std::vector<std::string> prepares(2);
  for (int i = 0; i < 2; ++i) {
    composer(grille);
    peintre.peindre(grille, prepares[static_cast<std::size_t>(i)]);
    if (!terminal::ecrire_tout(tty.esclave(), prepares[static_cast<std::size_t>(i)])) std::abort();
  }
  Grille grille_pair(200, 60);
  using Horloge = std::chrono::steady_clock;
  const auto mesure = bench::medianes_alternees_mesurees([&] {
    Horloge::duration t{};
    for (int i = 0; i < TOURS; ++i) {
      composer(grille);
      const auto d = Horloge::now();
      peintre.peindre(grille, sortie.tampon());
      if (!sortie.envoyer()) std::abort();
      t += Horloge::now() - d;
    }
    return std::chrono::duration<double>(t).count();
  }, [&] {
    Horloge::duration t{};
    // Le même dessin entre deux écritures, pour que chaque écriture trouve le terminal et le fil qui
    // le vide dans le même état que de notre côté.
    for (int i = 0; i < TOURS; ++i) {
      composer(grille_pair);
      const auto d = Horloge::now();
      if (!terminal::ecrire_tout(tty.esclave(), prepares[static_cast<std::size_t>(i & 1)])) std::abort();
      t += Horloge::now() - d;
    }
    return std::chrono::duration<double>(t).count();
  }, 15);
  bench::rapporter("render_frame", mesure, 2.0);

  // Ce que la grille gardée coûte au dessin : la trame entière (composition comprise) comparée à
  // la même sur une grille vidée à chaque trame, que le peintre compare alors ligne à ligne.
  Grille videe(200, 60);
  Peintre peintre_vide(Peintre::Mode::plein_ecran);
  const auto mesure_gardee = bench::medianes_alternees([&] {
    for (int i = 0; i < TOURS; ++i) {
      composer(grille);
      peintre.peindre(grille, sortie.tampon());
      if (!sortie.envoyer()) std::abort();
    }
  }, [&] {
    for (int i = 0; i < TOURS; ++i) {
      videe.redimensionner(200, 60);
      racine->dessiner(videe, videe.zone());
      ++tour;
      peintre_vide.peindre(videe, sortie.tampon());
      if (!sortie.envoyer()) std::abort();
    }
  }, 7);
  std::printf("  trame entière, grille gardée / grille vidée : %.3f\n", mesure_gardee.ratio);
  return 0;
}
