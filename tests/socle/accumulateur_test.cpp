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

// La mémoire tenue suit ce qui est reçu : jamais plus que la place libre d'un morceau au-delà, qu'il
// arrive par petits ajouts (un octet après 16 Mio ne réserve pas 16 Mio de plus) ou d'un bloc ; tant que
// le tout est petit, jamais son double.
TEST(Accumulateur, MemoireTenueSuitCeQuiEstRecu) {
  const std::string bloc(64 << 10, 'b');
  Accumulateur a;
  auto verifier = [&] {
    EXPECT_LE(a.capacite(), a.taille() + Accumulateur::MORCEAU_MAX) << a.taille();
    EXPECT_LE(a.capacite(), 2 * a.taille() + 256) << a.taille();
  };
  ASSERT_TRUE(a.ajouter("x"));
  verifier();
  for (int i = 0; i < 256; ++i) {
    ASSERT_TRUE(a.ajouter(bloc));
    verifier();
  }
  ASSERT_TRUE(a.ajouter("y"));
  verifier();
  ASSERT_TRUE(a.ajouter(std::string(3 << 20, 'g')));
  verifier();
  const std::size_t n = a.taille();
  const std::string tout = a.prendre();
  ASSERT_EQ(tout.size(), n);
  EXPECT_EQ(tout.substr(0, 2), "xb");
  EXPECT_EQ(tout.substr((1 + (16 << 20)) - 1, 3), "byg");
  EXPECT_EQ(a.capacite(), 0u);
}
