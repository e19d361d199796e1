// Disposition verticale, fenêtre défilante et barre d'outils.
#include <gtest/gtest.h>

#include "terminal/barre_outils.hpp"
#include "terminal/disposition.hpp"
#include "terminal/fenetre.hpp"

namespace velmora::terminal {
namespace {

TEST(Disposition, Repartition) {
  struct Cas {
    std::vector<Hauteur> contraintes;
    int total;
    std::vector<int> attendu;
  };
  // In the first case 24 rows lose 3 and 1 to the fixed bands and 2 to the flexible one, leaving
  // 18 for the weighted one. Weights 1 and 2 over 10 rows give 3.33 and 6.67, expected as 4 and 6:
  // the spare row goes to the first. With 4 rows for 3+1+1 fixed, the weighted band falls to 0 and
  // the top one shrinks to 2. A negative total counts as no rows.
  const Cas cas[] = {
      // bandeau fixe, journal pondéré, saisie souple (2 lignes voulues, 6 au plus), barre fixe
      {{hauteur_fixe(3), hauteur_ponderee(), hauteur_souple(1, 6, 2), hauteur_fixe(1)}, 24, {3, 18, 2, 1}},
      {{hauteur_ponderee(1), hauteur_ponderee(2)}, 10, {4, 6}},
      {{hauteur_ponderee(1), hauteur_ponderee(2)}, 0, {0, 0}},
      // Trop petit : le pondéré cède d'abord, puis les rangées du haut.
      {{hauteur_fixe(3), hauteur_ponderee(), hauteur_fixe(1), hauteur_fixe(1)}, 4, {2, 0, 1, 1}},
      {{hauteur_fixe(3), hauteur_ponderee(), hauteur_fixe(1)}, 1, {0, 0, 1}},
      {{hauteur_fixe(2)}, -5, {0}},
      {{hauteur_souple(1, 6, 40)}, 24, {6}},  // jamais plus que le maximum
      {{}, 10, {}},
  };
  for (const auto& c : cas) EXPECT_EQ(repartir(c.contraintes, c.total), c.attendu);
}

struct Texte : Composant {
  std::string t;
  std::vector<Souris> recues;
  explicit Texte(std::string s) : t(std::move(s)) {}
  // The last argument is the right edge of the zone, which keeps the text from running past it.
  void dessiner(Grille& g, const Zone& z) override { g.ecrire(z.x, z.y, t, {}, z.x + z.largeur); }
  bool souris(const Souris& s) override {
    recues.push_back(s);
    return true;
  }
};

TEST(Disposition, PileConditionnelleEtSourisRamenee) {
  auto haut = std::make_shared<Texte>("haut");
  auto milieu = std::make_shared<Texte>("milieu");
  auto bas = std::make_shared<Texte>("bas");
  bool montrer = false;
  Pile p;
  p.ajouter({haut, [](int) { return hauteur_fixe(1); }, {}});
  p.ajouter({milieu, [](int) { return hauteur_ponderee(); }, {}});
  // Without a constraint the row takes the height its component asks for. The condition captures
  // the flag by reference, so changing it acts on the next draw.
  p.ajouter({bas, {}, [&] { return montrer; }});
  Grille g(10, 5);
  p.dessiner(g, g.zone());
  EXPECT_EQ(g.texte_ligne(4), "          ");
  montrer = true;
  // Clears the first draw, so the rows checked below can come from the second one alone.
  g.effacer();
  p.dessiner(g, g.zone());
  EXPECT_EQ(g.texte_ligne(0), "haut      ");
  EXPECT_EQ(g.texte_ligne(1), "milieu    ");
  EXPECT_EQ(g.texte_ligne(4), "bas       ");
  // Column 3, row 2 of the stack. The middle band starts at row 1, below the one-row top band, so
  // it must receive y = 2 - 1 = 1 with x unchanged.
  EXPECT_TRUE(p.souris({BoutonSouris::Gauche, ActionSouris::Appui, 3, 2, 0}));
  ASSERT_EQ(milieu->recues.size(), 1u);
  EXPECT_EQ(milieu->recues[0].y, 1);  // ramenée à la rangée
  EXPECT_EQ(milieu->recues[0].x, 3);
}

TEST(Fenetre, DefilementMargeEtSouris) {
  auto feuille = std::make_shared<FeuilleStyles>(std::vector<std::pair<std::string, std::string>>{
      {"scrollbar.background", "bg:#111111"}, {"scrollbar.button", "bg:#ff6b1a"}});
  int debut = 0;
  std::vector<Souris> recues;
  Fenetre::Options o;
  o.contenu = [](int largeur, int) {
    // The grid is 8 columns wide and the margin takes one.
    EXPECT_EQ(largeur, 7);  // la colonne de la marge est réservée
    return Contenu{20, [](int i) { return Fragments{{"", "ligne " + std::to_string(i)}}; }};
  };
  // Read again at each draw, which lets the test scroll by changing the variable.
  o.defilement = [&] { return debut; };
  o.marge_droite = barre_defilement;
  o.souris = [&](const Souris& s) {
    recues.push_back(s);
    return true;
  };
  Fenetre f(o, feuille);
  Grille g(8, 4);
  debut = 50;  // borné au contenu
  f.dessiner(g, g.zone());
  // 20 lines in 4 visible rows give a last possible start of 20 - 4 = 16, so the requested 50 is
  // brought back to 16.
  EXPECT_EQ(f.info().debut, 16);
  // The first visible line is "ligne 16", 8 characters for 7 columns: its 6 is dropped and the
  // final blank belongs to the margin.
  EXPECT_EQ(g.texte_ligne(0), "ligne 1 ");  // coupée avant la marge
  EXPECT_EQ(g.cellule(7, 3).style.fond, Couleur::rvb(0xff6b1a));  // bouton en bas
  EXPECT_EQ(g.cellule(7, 0).style.fond, Couleur::rvb(0x111111));
  debut = 0;
  f.dessiner(g, g.zone());
  EXPECT_EQ(g.cellule(7, 0).style.fond, Couleur::rvb(0xff6b1a));
  debut = 5;
  f.dessiner(g, g.zone());
  f.souris({BoutonSouris::Gauche, ActionSouris::Appui, 2, 1, 0});
  ASSERT_EQ(recues.size(), 1u);
  EXPECT_EQ(recues[0].y, 6);  // ligne du contenu
  // Tout tient : marge blanche.
  const auto blanche = barre_defilement({3, 4, 0}, 1, 4);
  // One entry per row of the 4-row margin, and the first is a space without style instead of a bar
  // or a button.
  ASSERT_EQ(blanche.size(), 4u);
  EXPECT_EQ(blanche[0], (Fragments{{"", " "}}));
}

TEST(BarreOutils, CoupeeAuBordJamaisRepliee) {
  auto feuille = std::make_shared<FeuilleStyles>(
      std::vector<std::pair<std::string, std::string>>{{"bar-key", "#ff6b1a bold"}, {"bottom-toolbar", "bg:#222222"}});
  BarreOutils b([] { return depuis_balisage("  <bar-key>Tab</bar-key> complète les chemins"); }, feuille);
  Grille g(12, 2);
  EXPECT_EQ(b.hauteur_voulue(12), 1);
  // The zone is the second row alone, so row 0 must stay blank even though the text is too long
  // for 12 columns.
  b.dessiner(g, {0, 1, 12, 1});
  EXPECT_EQ(g.texte_ligne(1), "  Tab complè");
  // Column 2 is the T of "Tab", after two spaces: the tag's style applies there, while the bar's
  // own background reaches the last column.
  EXPECT_TRUE(g.cellule(2, 1).style.a(ATTR_GRAS));
  EXPECT_EQ(g.cellule(11, 1).style.fond, Couleur::rvb(0x222222));
  EXPECT_EQ(g.texte_ligne(0), "            ");
}

// Une trame (hauteur voulue puis dessin) demande une fois chaque condition, chaque contrainte et le
// contenu de la barre ; la trame suivante les redemande, un dessin seul aussi.
TEST(Disposition, UneMesureParTrame) {
  int contenus = 0, contraintes = 0, conditions = 0;
  std::string bas = "b";
  auto barre = std::make_shared<BarreOutils>(
      [&] {
        ++contenus;
        // The line break splits the bar into two rows, and "de" joins "ux b" across two fragments
        // of different style to make "deux b". With the one-row top band, the stack wants 3 rows.
        return Fragments{{"", "un\nde"}, {"class:x", "ux " + bas}};
      },
      nullptr, "");
  Pile p;
  p.ajouter({std::make_shared<Texte>("haut"), [&](int) { ++contraintes; return hauteur_fixe(1); },
             [&] { ++conditions; return true; }});
  p.ajouter({barre, {}, {}});
  Grille g(10, 3);
  ASSERT_EQ(p.hauteur_voulue(10), 3);
  p.dessiner(g, g.zone());
  // Asking for the height and then drawing make one frame, so the draw must reuse what the height
  // request measured.
  EXPECT_EQ(contenus, 1);
  EXPECT_EQ(contraintes, 1);
  EXPECT_EQ(conditions, 1);
  EXPECT_EQ(g.texte_ligne(1), "un        ");
  EXPECT_EQ(g.texte_ligne(2), "deux b    ");
  // Changed between two frames: a measure kept from the previous one would still show "deux b".
  bas = "c";
  g.effacer();
  ASSERT_EQ(p.hauteur_voulue(10), 3);
  p.dessiner(g, g.zone());
  EXPECT_EQ(g.texte_ligne(2), "deux c    ");
  g.effacer();
  // A draw with no height request before it must measure for itself, as the previous draw has used
  // up its frame's measure.
  p.dessiner(g, g.zone());
  // One for each of the two full frames and one for the lone draw. Measuring twice per full frame
  // would give 5, and reusing the old measure for the lone draw would give 2.
  EXPECT_EQ(contenus, 3);
  EXPECT_EQ(contraintes, 3);
  EXPECT_EQ(conditions, 3);
  EXPECT_EQ(g.texte_ligne(2), "deux c    ");
}

}  // namespace
}  // namespace velmora::terminal
