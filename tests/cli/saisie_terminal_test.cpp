#include "cli/saisie_terminal.hpp"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include "cli/saisie.hpp"
#include "outils/enfant_terminal.hpp"
#include "outils/observation.hpp"
#include "terminal/mode_brut.hpp"

namespace velmora::saisie {
namespace {

// Enfant : des lignes tapées hors du mode canonique pendant une requête, puis la question posée en mode
// normal (comme après la prise d'une confirmation) : une seule lecture les rend toutes.
TEST(SaisieTerminalEnfant, DISABLED_question_apres_frappe) {
  if (std::getenv("VELMORA_ENFANT_QUESTION") == nullptr) GTEST_SKIP();
  noter_prompt_simple();
  {
    terminal::ModeBrut cbreak(0, 1, terminal::OptionsModeBrut{.genre = terminal::Genre::Cbreak, .jeter_frappe = true});
    test::montrer_valeur("pret", "1");
    const bool arrivees = test::attendre_que(
        [] {
          int n = 0;
          return ::ioctl(0, FIONREAD, &n) == 0 && n >= 8;
        },
        std::chrono::seconds(10));
    test::montrer_valeur("arrivees", arrivees ? "1" : "0");
  }
  test::montrer_valeur("reponse", lire_reponse_au_terminal("", "? ", "? ").value_or("<rien>"));
  for (const char* nom : {"gardee1", "gardee2"}) test::montrer_valeur(nom, ligne_gardee(false).value_or("<rien>"));
}

// La réponse est la première ligne ; les suivantes, rendues par la même lecture, attendent le prompt.
TEST(SaisieTerminal, LignesApresLaReponseGardeesPourLePrompt) {
  test::PseudoTerminal pty(
      test::options_enfant_terminal("SaisieTerminalEnfant.DISABLED_question_apres_frappe", {{"VELMORA_ENFANT_QUESTION", "1"}}));
  using test::hex;
  ASSERT_TRUE(pty.attendre("@@pret=", std::chrono::seconds(20))) << pty.sortie();
  pty.envoyer("o\nl2\nl3\n");
  ASSERT_TRUE(pty.attendre("@@gardee2=", std::chrono::seconds(20))) << pty.sortie();
  const std::string s = pty.sortie();
  EXPECT_NE(s.find("@@arrivees=" + hex("1") + "@@"), std::string::npos) << s;
  EXPECT_NE(s.find("@@reponse=" + hex("o") + "@@"), std::string::npos) << s;
  EXPECT_NE(s.find("@@gardee1=" + hex("l2") + "@@"), std::string::npos) << s;
  EXPECT_NE(s.find("@@gardee2=" + hex("l3") + "@@"), std::string::npos) << s;
}

}  // namespace
}  // namespace velmora::saisie
