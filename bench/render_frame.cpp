// Une trame 200×60 après le changement d'une ligne : différence avec l'écran, codage et une écriture
// sur un pseudo-terminal vidé par un fil. Les deux trames qui alternent sont dessinées chacune à part
// par de vrais composants (journal défilant avec sa barre, ligne de saisie, barre du bas), comme la
// boucle d'application les dessine : deux grilles distinctes, rien de partagé entre elles qui
// dispenserait le peintre de comparer. Le pair écrit seul, sur le même pseudo-terminal et dans la
// même exécution, les mêmes octets préparés d'avance.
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

  // Les deux trames, dessinées comme la boucle d'application le fait (grille mise à la taille,
  // racine redessinée entière), chacune dans sa grille.
  Grille trames[2];
  for (int i = 0; i < 2; ++i) {
    trames[i].redimensionner(200, 60);
    racine->dessiner(trames[i], trames[i].zone());
    ++tour;
  }
  Peintre peintre(Peintre::Mode::plein_ecran);
  Sortie sortie(tty.esclave());
  peintre.peindre(trames[1], sortie.tampon());
  if (!sortie.envoyer()) std::abort();
  // Les octets de chaque passage (B→A, A→B), préparés pour le pair.
  std::vector<std::string> prepares(2);
  for (int i = 0; i < 2; ++i) {
    peintre.peindre(trames[i], prepares[static_cast<std::size_t>(i)]);
    if (!terminal::ecrire_tout(tty.esclave(), prepares[static_cast<std::size_t>(i)])) std::abort();
  }
  const auto [nous, pair] = bench::medianes_alternees([&] {
    for (int i = 0; i < TOURS; ++i) {
      peintre.peindre(trames[i & 1], sortie.tampon());
      if (!sortie.envoyer()) std::abort();
    }
  }, [&] {
    for (int i = 0; i < TOURS; ++i)
      if (!terminal::ecrire_tout(tty.esclave(), prepares[static_cast<std::size_t>(i & 1)])) std::abort();
  }, 15);
  bench::rapporter("render_frame", nous, pair, 2.0);
  return 0;
}
