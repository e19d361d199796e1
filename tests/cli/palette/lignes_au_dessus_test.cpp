// Les lignes d'autres fils au-dessus d'une invite en ligne, sur un pseudo-terminal lu par un terminal
// virtuel : une ligne arrivée avant que la boucle tourne paraît sans attendre une touche ni une autre ligne.
#include "cli/palette/invite.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "cli/console/ecran.hpp"
#include "outils/vterm.hpp"
#include "terminal/paire_pty.hpp"

namespace velmora::palette {
namespace {

using namespace std::chrono_literals;

// Une invite d'une ligne : « › ».
struct Invite : terminal::Composant {
  int hauteur_voulue(int) override { return 1; }
  void dessiner(terminal::Grille& g, const terminal::Zone& z) override {
    g.ecrire(z.x, z.y, "›", terminal::Style{});
    g.placer_curseur(2, 0);
  }
};

TEST(LignesAuDessus, LigneArriveeAvantLaBoucleMontreeSansAutreEvenement) {
  test::PairePty p(10, 40);
  terminal::Application::Options o;
  o.fd_entree = p.esclave();
  o.fd_sortie = p.esclave();
  terminal::Application app(std::make_shared<Invite>(), o);
  LignesAuDessus lignes(app);
  std::thread boucle([&] { lignes.executer([] { console::afficher("bavard │ ligne précoce"); }); });
  // Rien d'autre n'arrive : ni touche, ni autre ligne.
  const bool vue = p.attendre_texte("ligne précoce", 5s);
  // La boucle tourne (elle a écrit) ou va tourner : la fin est demandée jusqu'à être prise.
  for (int i = 0; i < 500 && !app.quitter(); ++i) std::this_thread::sleep_for(10ms);
  boucle.join();
  ASSERT_TRUE(vue) << p.sortie();
  test::TerminalVirtuel vt(10, 40);
  vt.ecrire(p.sortie());
  EXPECT_EQ(vt.ligne(0), "bavard │ ligne précoce");
  EXPECT_EQ(vt.ligne(1), "›");
}

}  // namespace
}  // namespace velmora::palette
