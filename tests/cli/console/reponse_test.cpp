/*
 * Checks where replies, errors, the farewell and plain messages go: to the standard streams in
 * line mode, or to the full-screen display when one is active. Each test captures the file
 * descriptors and, for the second case, creates a fake screen that records the calls it receives.
 * Both sides are checked, so a message printed to a stream behind the full screen fails the test
 * too.
 */
#include "cli/console/reponse.hpp"

#include <string>

#include <gtest/gtest.h>

#include "cli/console/ecran.hpp"
#include "cli/console/rendu.hpp"
#include "fakes/ecran_faux.hpp"
#include "outils/capture.hpp"
#include "outils/fixtures.hpp"

namespace velmora::console {
namespace {

class Reponse : public ::testing::Test {
 protected:
  // Without colours the captured bytes can be compared with plain literals.
  void SetUp() override {
    _env.poser("NO_COLOR", "1");
    _env.poser("COLUMNS", "80");
  }
  test::VariablesEnv _env;
};

TEST_F(Reponse, ReponseEnModeLigne) {
  for (const char* texte : {"", "Bonjour\n- point\nC'est fait."}) {
    std::string attendu = "\n";
    // The expected text reuses the renderer, so this test covers only the stream and the blank
    // line on each side, not the box layout.
    for (const std::string& l : lignes_reponse(texte)) attendu += l + "\n";
    attendu += "\n";
    test::CaptureFlux sortie(1);
    test::CaptureFlux erreur(2);
    show_reply(texte);
    EXPECT_EQ(sortie.finir(), attendu);
    EXPECT_EQ(erreur.finir(), "");
  }
}

TEST_F(Reponse, ReponsePendantLePleinEcran) {
  // Creating the fake is enough to redirect the output; no call has to be given the object.
  test::EcranFaux ecran;
  test::CaptureFlux sortie(1);
  show_reply("Bonjour");
  EXPECT_EQ(sortie.finir(), "");
  const auto appels = ecran.appels();
  ASSERT_EQ(appels.size(), 1u);
  EXPECT_EQ(appels[0].operation, "ajouter_reponse");
  // The screen receives the raw reply, not rows already laid out.
  EXPECT_EQ(appels[0].nom, "Bonjour");
}

TEST_F(Reponse, BlocDErreurSurLErreurStandard) {
  struct Cas {
    std::string exc;
    std::string hint;
    std::string attendu;
  };
  // The arrow row appears only with a non-empty hint. Only the first line of a message is
  // indented, and control characters are shown in caret form, ESC as ^[ and BEL as ^G.
  const Cas cas[] = {
      {"connexion refusée", "", "\n  × Erreur\n    connexion refusée\n\n"},
      {"connexion refusée", "lance ollama serve", "\n  × Erreur\n    connexion refusée\n    → lance ollama serve\n\n"},
      {"ligne 1\nligne 2", "", "\n  × Erreur\n    ligne 1\nligne 2\n\n"},
      {"serveur \x1b]8;;x\x07", "", "\n  × Erreur\n    serveur ^[]8;;x^G\n\n"},
  };
  for (const Cas& c : cas) {
    test::CaptureFlux sortie(1);
    test::CaptureFlux erreur(2);
    show_error(c.exc, c.hint);
    EXPECT_EQ(sortie.finir(), "");
    EXPECT_EQ(erreur.finir(), c.attendu);
  }
}

TEST_F(Reponse, BlocDErreurPendantLePleinEcran) {
  test::EcranFaux ecran;
  test::CaptureFlux erreur(2);
  show_error("panne", "réessaie");
  EXPECT_EQ(erreur.finir(), "");
  const auto appels = ecran.appels();
  // One call per row: the leading blank line travels inside the first text, while the closing one
  // is a separate empty write.
  ASSERT_EQ(appels.size(), 4u);
  EXPECT_EQ(appels[0].nom, "\n  × Erreur");
  EXPECT_EQ(appels[1].nom, "    panne");
  EXPECT_EQ(appels[2].nom, "    → réessaie");
  EXPECT_EQ(appels[3].nom, "");
  for (const auto& a : appels) EXPECT_EQ(a.operation, "ecrire");
}

TEST_F(Reponse, AuRevoirToujoursSurLaSortieStandard) {
  const std::string attendu = "\n  À bientôt.\n  ─── Velmora ───\n\n";
  {
    test::CaptureFlux sortie(1);
    show_farewell();
    EXPECT_EQ(sortie.finir(), attendu);
  }
  // Even with an active screen the farewell goes to standard output, and the screen must record
  // nothing.
  test::EcranFaux ecran;
  test::CaptureFlux sortie(1);
  show_farewell();
  EXPECT_EQ(sortie.finir(), attendu);
  EXPECT_TRUE(ecran.appels().empty());
}

TEST_F(Reponse, Afficher) {
  {
    test::CaptureFlux sortie(1);
    test::CaptureFlux erreur(2);
    afficher();
    afficher("a");
    afficher("b", true);
    EXPECT_EQ(sortie.finir(), "\na\n");
    EXPECT_EQ(erreur.finir(), "b\n");
  }
  test::EcranFaux ecran;
  test::CaptureFlux sortie(1);
  test::CaptureFlux erreur(2);
  // With a screen active, the error flag no longer selects a stream: both stay empty and the
  // screen gets the text.
  afficher("c", true);
  EXPECT_EQ(sortie.finir(), "");
  EXPECT_EQ(erreur.finir(), "");
  ASSERT_EQ(ecran.appels().size(), 1u);
  EXPECT_EQ(ecran.appels()[0].nom, "c");
  // Écran installé mais pas encore actif : tout s'imprime.
  ecran.poser_actif(false);
  // finir() has already collected the first capture, so a new one is needed for this output.
  test::CaptureFlux sortie2(1);
  afficher("d");
  EXPECT_EQ(sortie2.finir(), "d\n");
}

}  // namespace
}  // namespace velmora::console
