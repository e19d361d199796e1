#include "socle/accumulateur.hpp"

#include <gtest/gtest.h>

using velmora::Accumulateur;

// Des ajouts de toutes tailles se rejoignent dans l'ordre ; un ajout qui passerait la borne est refusé
// sans rien garder, ceux qui tiennent encore passent ; l'accumulateur vidé resert.
TEST(Accumulateur, JointDansLOrdreSousLaBorne) {
  Accumulateur a(10000);
  std::string attendu;
  for (int i = 0; i < 40; ++i) {
    const std::string morceau(static_cast<std::size_t>(i * 7 % 300), static_cast<char>('a' + i % 26));
    ASSERT_TRUE(a.ajouter(morceau));
    attendu += morceau;
  }
  EXPECT_EQ(a.taille(), attendu.size());
  EXPECT_FALSE(a.ajouter(std::string(10000 - attendu.size() + 1, 'z')));
  EXPECT_EQ(a.taille(), attendu.size());
  ASSERT_TRUE(a.ajouter(std::string(10000 - attendu.size(), 'z')));
  attendu += std::string(10000 - attendu.size(), 'z');
  EXPECT_FALSE(a.ajouter("!"));
  EXPECT_EQ(a.prendre(), attendu);
  EXPECT_TRUE(a.vide());
  ASSERT_TRUE(a.ajouter("encore"));
  EXPECT_EQ(a.prendre(), "encore");

  Accumulateur sans_borne;
  ASSERT_TRUE(sans_borne.ajouter(std::string(1 << 20, 'x')));
  EXPECT_EQ(sans_borne.prendre().size(), std::size_t{1} << 20);
}
