#include "socle/verrou_ordonne.hpp"

#include <mutex>

#include <gtest/gtest.h>

namespace velmora::verrous {
namespace {

#ifdef NDEBUG
TEST(VerrouOrdonne, VerifieSeulementEnMiseAuPoint) { GTEST_SKIP() << "construction finale : pas de vérification"; }
#else

TEST(VerrouOrdonne, PrisesDansLOrdreEtRendusDansLeDesordre) {
  VerrouOrdonne question(Rang::QUESTION, "question");
  VerrouOrdonne lignes(Rang::LIGNES, "lignes");
  VerrouOrdonne file(Rang::FILE_TACHES, "file");
  {
    std::unique_lock a(question);
    std::unique_lock b(lignes);
    std::lock_guard c(file);
    EXPECT_EQ(tenus_par_ce_fil(), 3);
    // Rendu avant celui qui a été pris après lui : la suite reste vérifiée sur ce qui est tenu.
    b.unlock();
    EXPECT_EQ(tenus_par_ce_fil(), 2);
    a.unlock();
    EXPECT_EQ(tenus_par_ce_fil(), 1);
  }
  EXPECT_EQ(tenus_par_ce_fil(), 0);
  // Rien n'est tenu : tout rang se prend, dans n'importe quel ordre d'un bloc à l'autre.
  { std::lock_guard c(file); }
  { std::lock_guard a(question); }
}

TEST(VerrouOrdonne, PriseHorsDeLOrdreArreteLeProgramme) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VerrouOrdonne au_dessus(Rang::AU_DESSUS, "verrou_au_dessus");
  VerrouOrdonne lignes(Rang::LIGNES, "PRINT_LOCK");
  VerrouOrdonne autre(Rang::LIGNES, "autre");
  EXPECT_DEATH(
      {
        std::lock_guard a(au_dessus);
        std::lock_guard b(lignes);
      },
      "verrou « PRINT_LOCK » pris en tenant « verrou_au_dessus » : ordre des verrous enfreint");
  // Deux verrous du même rang ne se prennent pas l'un sous l'autre.
  EXPECT_DEATH(
      {
        std::lock_guard a(lignes);
        std::lock_guard b(autre);
      },
      "ordre des verrous enfreint");
}

TEST(VerrouOrdonne, PriseSansAttenteNonVerifieeMaisNotee) {
  VerrouOrdonne au_dessus(Rang::AU_DESSUS, "verrou_au_dessus");
  VerrouOrdonne lignes(Rang::LIGNES, "PRINT_LOCK");
  std::lock_guard a(au_dessus);
  std::unique_lock b(lignes, std::try_to_lock);
  ASSERT_TRUE(b.owns_lock());
  EXPECT_EQ(tenus_par_ce_fil(), 2);
}

#endif

}  // namespace
}  // namespace velmora::verrous
