/*
 * Pins down how command output is written: compact sizes, the stream or full-screen journal that
 * out() writes to, and the count of user turns. The two out() tests send the same pair of
 * messages, so only the live EcranFaux changes where they land.
 */
#include "cli/commandes/affichage.hpp"

#include <gtest/gtest.h>

#include "cli/commandes/banc.hpp"
#include "fakes/ecran_faux.hpp"
#include "outils/capture.hpp"

namespace velmora::commandes {
namespace {

TEST(Affichage, TailleCompacte) {
  struct Cas {
    std::int64_t n;
    const char* texte;
  };
  // Sizes are truncated, not rounded: 1536 gives 1Ko and 1048575 stays at 1023Ko. Mo is the
  // largest unit here, so 6 GiB reads 6144Mo.
  for (const Cas c : {Cas{0, "0o"}, {1023, "1023o"}, {1024, "1Ko"}, {1536, "1Ko"}, {1048575, "1023Ko"},
                      {1048576, "1Mo"}, {5 * 1048576, "5Mo"}, {6LL * 1024 * 1048576, "6144Mo"}})
    EXPECT_EQ(fmt_size(c.n), c.texte) << c.n;
}

TEST(Affichage, OutSurLesFluxStandard) {
  test::CaptureFlux sortie(1), erreur(2);
  out("a");
  out("b", true);
  EXPECT_EQ(erreur.finir(), "b\n");
  EXPECT_EQ(sortie.finir(), "a\n\n");
}

TEST(Affichage, OutDansLeJournalPleinEcran) {
  test::EcranFaux ecran;
  test::CaptureFlux sortie(1), erreur(2);
  out("a");
  out("b", true);
  EXPECT_EQ(sortie.finir(), "");
  EXPECT_EQ(erreur.finir(), "");
  const auto appels = ecran.appels();
  // The blank line that follows "a" is a write of its own, hence three calls for two messages.
  ASSERT_EQ(appels.size(), 3u);
  EXPECT_EQ(appels[0].nom, "a");
  EXPECT_EQ(appels[1].nom, "");
  EXPECT_EQ(appels[2].nom, "b");
  for (const auto& a : appels) EXPECT_EQ(a.operation, "ecrire");
}

TEST(Affichage, ToursUtilisateur) {
  test_banc::Banc b;
  EXPECT_EQ(user_turns(*b.session), 0);
  b.agent->history = test_banc::Json::array({{{"role", "system"}, {"content", "S"}},
                                             {{"role", "user"}, {"content", "q"}},
                                             {{"role", "assistant"}, {"content", "r"}},
                                             {{"role", "tool"}, {"tool_name", "read"}, {"content", "x"}},
                                             {{"content", "sans rôle"}},
                                             {{"role", "user"}, {"content", "q2"}}});
  EXPECT_EQ(user_turns(*b.session), 2);
}

}  // namespace
}  // namespace velmora::commandes
