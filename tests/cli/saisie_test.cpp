#include "cli/saisie.hpp"

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <termios.h>

#include "outils/enfant_terminal.hpp"
#include "outils/pseudo_terminal.hpp"

namespace velmora::saisie {
namespace {

// Enfant en pseudo-terminal : lit deux mots de passe et montre ce qu'il a lu.
TEST(SaisieEnfant, DISABLED_mot_de_passe) {
  if (std::getenv("VELMORA_ENFANT_SAISIE") == nullptr) GTEST_SKIP();
  struct termios avant {};
  ::tcgetattr(0, &avant);
  for (int i = 0; i < 3; ++i) {
    std::string r;
    try {
      r = "=" + read_password("mdp : ");
    } catch (const InterruptionClavier&) {
      r = "interruption";
    } catch (const FinDeSaisie&) {
      r = "fin";
    }
    test::montrer_valeur("lu" + std::to_string(i), r);
  }
  struct termios apres {};
  ::tcgetattr(0, &apres);
  test::montrer_valeur("attributs", avant.c_lflag == apres.c_lflag ? "memes" : "changes");
}

TEST(Saisie, MotDePasseMasqueAuTerminal) {
  test::PseudoTerminal pty(
      test::options_enfant_terminal("SaisieEnfant.DISABLED_mot_de_passe", {{"VELMORA_ENFANT_SAISIE", "1"}}));
  using test::hex;
  ASSERT_TRUE(pty.attendre("mdp : ", std::chrono::seconds(20))) << pty.sortie();
  pty.marquer();
  // Deux caractères, Retour arrière, un troisième (non ASCII), Tab et Échap ignorés, Entrée.
  pty.envoyer("ab\x7f\xc3\xa9\t\x1b\r");
  ASSERT_TRUE(pty.attendre("@@lu0=", std::chrono::seconds(10))) << pty.sortie();
  const std::string apres_premier = pty.depuis_marque();
  EXPECT_EQ(apres_premier.rfind("**\b \b*\r\n", 0), 0u) << apres_premier;
  EXPECT_NE(pty.sortie().find("@@lu0=" + hex("=a\xc3\xa9") + "@@"), std::string::npos) << pty.sortie();
  // Ctrl-U efface tout ; Ctrl-D après des caractères est ignoré ; puis Ctrl-D sur une saisie vide.
  ASSERT_TRUE(pty.attendre(hex("=a\xc3\xa9") + "@@\r\nmdp : ", std::chrono::seconds(10)));
  pty.envoyer("xyz\x15q\x04\x7f\x04");
  ASSERT_TRUE(pty.attendre("@@lu1=", std::chrono::seconds(10))) << pty.sortie();
  EXPECT_NE(pty.sortie().find("@@lu1=" + hex("fin") + "@@"), std::string::npos);
  // Ctrl-C.
  ASSERT_TRUE(pty.attendre(hex("fin") + "@@\r\nmdp : ", std::chrono::seconds(10)));
  pty.envoyer("s\x03");
  ASSERT_TRUE(pty.attendre("@@attributs=", std::chrono::seconds(10))) << pty.sortie();
  EXPECT_NE(pty.sortie().find("@@lu2=" + hex("interruption") + "@@"), std::string::npos) << pty.sortie();
  EXPECT_NE(pty.sortie().find("@@attributs=" + hex("memes") + "@@"), std::string::npos);
  EXPECT_EQ(pty.sortie().find("xyz"), std::string::npos);  // jamais d'écho du texte tapé
}

// Ce que les touches spéciales laissent dans une ligne lue au prompt simple est retiré ; le reste reste.
TEST(Saisie, SansSequencesDesTouches) {
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"\x1b[A\x1b[A", ""},                       // flèches (CSI)
      {"bon\x1b[Cjour", "bonjour"},                // au milieu
      {"a\x1bOPb\x1bOA", "ab"},                    // F1 et flèche en mode application (SS3)
      {"x\x1b[1;5Dy\x1b[3~z", "xyz"},              // Ctrl-flèche, Suppr : paramètres
      {"\x1b[200~colle\x1b[201~", "colle"},        // collage encadré
      {"fin\x1b[1;5", "fin"},                      // séquence coupée en fin de ligne
      {"é\x1b\x1b", "é"},                          // ESC seuls
      {"\x1bx", "x"},                               // Alt-x : ESC retiré, la lettre reste
      {"[A] O ok", "[A] O ok"},                     // sans ESC, rien ne change
      {"tab\tici \x01", "tab\tici \x01"},          // autres contrôles gardés
  };
  for (const auto& [entree, attendu] : cas) EXPECT_EQ(_sans_sequences_touches(entree), attendu) << entree;
}

}  // namespace
}  // namespace velmora::saisie
