// Vue sur le journal (défilement, suivi de la fin, barre de retour) et sélection à la souris
// (bornes, surlignage, texte copié, purge des rapports de souris fuités).
#include <gtest/gtest.h>

#include "cli/console/plein_ecran/journal.hpp"
#include "cli/console/plein_ecran/selection.hpp"
#include "cli/console/plein_ecran/vue.hpp"

namespace velmora::console::plein {
namespace {

TEST(PleinEcranVue, DefilementEtSuivi) {
  Vue v;
  v.hauteur_vue = 20;
  v.debut_pour(100, 20);
  EXPECT_EQ(v.debut, 80);
  v.defiler(_PAS_MOLETTE, 100);
  EXPECT_EQ(v.debut, 77);
  EXPECT_FALSE(v.suivre);
  EXPECT_TRUE(v.decale(100));
  v.reinitialiser();
  v.page(true, 100);
  EXPECT_EQ(v.debut, 61);
  EXPECT_EQ(_texte_frag(_saut(v, 100)), "  ↓ 62–81 / 100   ·   PgDn ou molette pour revenir en bas");
  v.defiler(-1000, 100);
  EXPECT_EQ(v.debut, 80);
  EXPECT_TRUE(v.suivre);
  // Tout tient : rien ne bouge ; fenêtre d'une rangée : une page = une ligne.
  v.defiler(5, 20);
  EXPECT_TRUE(v.suivre);
  EXPECT_EQ(v.debut, 0);
  EXPECT_FALSE(v.decale(20));
  v.hauteur_vue = 1;
  v.debut_pour(10, 1);
  v.page(true, 10);
  EXPECT_EQ(v.debut, 8);
  // Lecture au-dessus : de nouvelles lignes ne bougent pas la vue ; un journal raccourci la ramène au bout.
  v.hauteur_vue = 20;
  v.suivre = false;
  v.debut = 10;
  EXPECT_EQ(v.debut_pour(200, 20), 10);
  EXPECT_FALSE(v.suivre);
  EXPECT_EQ(v.debut_pour(25, 20), 5);
  EXPECT_TRUE(v.suivre);
}

TEST(PleinEcranSelection, BornesSurlignageEtTexte) {
  Selection s;
  s.commencer(Position{5, 3});
  s.etendre(Position{2, 7});
  EXPECT_EQ(s.bornes_ligne(2), (std::pair<long, long>{7, 1000000000}));
  EXPECT_EQ(s.bornes_ligne(4), (std::pair<long, long>{0, 1000000000}));
  EXPECT_EQ(s.bornes_ligne(5), (std::pair<long, long>{0, 3}));
  EXPECT_FALSE(s.bornes_ligne(6));
  std::vector<std::string> frags;
  for (int i = 0; i < 7; ++i) frags.push_back("\x1b[1mligne" + std::to_string(i) + "-abc");
  EXPECT_EQ(s.texte_selection(frags), "abc\nligne3-abc\nligne4-abc\nlig");
  s.commencer(Position{1, 4});
  s.etendre(Position{1, 9});
  EXPECT_EQ(s.texte_selection(frags), "e1-ab");
  s.etendre(Position{1, 4});
  EXPECT_EQ(s.texte_selection(frags), "") << "un clic ne sélectionne rien";

  const terminal::Fragments ligne = {{"S", "abc"}, {"", "def"}};
  EXPECT_EQ(_surligner(ligne, 2, 4), (terminal::Fragments{{"S", "ab"},
                                                          {"S class:selection", "c"},
                                                          {"class:selection", "d"},
                                                          {"", "ef"}}));
  EXPECT_EQ(_surligner(ligne, 4, 2), _surligner(ligne, 2, 4));
  EXPECT_EQ(_surligner(ligne, 3, 3), ligne);
}

TEST(PleinEcranSelection, ColonnesEtPurge) {
  EXPECT_EQ(colonne_caractere("a界b", 0), 0);
  EXPECT_EQ(colonne_caractere("a界b", 2), 1) << "moitié droite d'un large";
  EXPECT_EQ(colonne_caractere("a界b", 3), 2);
  EXPECT_EQ(colonne_caractere("ab", 5), 5);
  EXPECT_EQ(_purger_souris("ls [<35;12;7M"), "ls ");
  EXPECT_EQ(_purger_souris("x\x1b[Ay"), "xy");
  EXPECT_EQ(_purger_souris("a[1]"), "a[1]");
  EXPECT_EQ(_purger_souris("\x1b[\x1b[<0;1;1MA"), "") << "deux passes";
  EXPECT_EQ(_purger_souris("\x1b[M !!z"), "z");
}

}  // namespace
}  // namespace velmora::console::plein
