/*
 * Checks the terminal escape sequences and the helpers that apply them, first with standard output
 * redirected, then with it on a pseudo-terminal. The terminal case needs two tests: a disabled one
 * runs in a child process and prints labelled results, and a second one launches it, receives
 * those results as a map and compares them byte for byte. The labels and the environment variable
 * that enables the child must stay the same on both sides.
 */
#include "cli/console/couleurs.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/console/rendu.hpp"
#include "cli/console/reponse.hpp"
#include "cli/console/traces.hpp"
#include "outils/fixtures.hpp"
#include "outils/enfant_terminal.hpp"

namespace velmora::console {
namespace {

// A macro rather than a constant, so that it joins the neighbouring string literals at compile
// time.
#define ESC "\x1b"

// The pseudo-terminal test spells these sequences out again, so a palette change has to be made in
// both places.
TEST(Couleurs, Palette) {
  EXPECT_STREQ(C::RESET, ESC "[0m");
  EXPECT_STREQ(C::BOLD, ESC "[1m");
  EXPECT_STREQ(C::DIM, ESC "[2m");
  EXPECT_STREQ(C::ITALIC, ESC "[3m");
  EXPECT_STREQ(C::ACCENT, ESC "[38;2;255;107;26m");
  EXPECT_STREQ(C::INK, ESC "[38;2;236;234;228m");
  EXPECT_STREQ(C::MUTE, ESC "[38;2;120;118;112m");
  EXPECT_STREQ(C::CODE, ESC "[38;2;255;196;140m");
  EXPECT_STREQ(C::BG_CODE, ESC "[48;2;22;20;18m");
  EXPECT_STREQ(C::RED, ESC "[38;2;220;90;70m");
}

// Sortie standard redirigée (cas des tests) : aucune séquence, quel que soit NO_COLOR.
TEST(Couleurs, SortieRedirigee) {
  if (::isatty(STDOUT_FILENO) == 1) GTEST_SKIP() << "sortie standard sur un terminal";
  test::VariablesEnv env;
  // With NO_COLOR removed, only the redirection can explain the missing sequences.
  env.retirer("NO_COLOR");
  EXPECT_FALSE(colors_enabled());
  EXPECT_EQ(paint("x", C::RED, C::BOLD), "x");
  EXPECT_EQ(paint(""), "");
}

// Programme enfant lancé dans un pseudo-terminal par le test suivant : la sortie standard est alors
// un terminal. Chaque résultat est imprimé en hexadécimal pour traverser la discipline de ligne.
TEST(CouleursEnfant, DISABLED_dans_un_terminal) {
  // Without this variable the test skips, so enabling disabled tests by hand does not alter the
  // environment of an ordinary run.
  if (std::getenv("VELMORA_ENFANT_COULEURS") == nullptr) GTEST_SKIP();
  ::setenv("COLUMNS", "44", 1);
  ::unsetenv("NO_COLOR");
  test::montrer_valeur("actif", colors_enabled() ? "oui" : "non");
  test::montrer_valeur("sans_style", paint("x"));
  test::montrer_valeur("rouge_gras", paint("x", C::RED, C::BOLD));
  test::montrer_valeur("vide_dim", paint("", C::DIM));
  test::montrer_valeur("inline", _inline("a **b** c *d* e `f` g [h](u) i"));
  test::montrer_valeur("haut", _haut(40));
  test::montrer_valeur("code", _cadre_code("x", 40)[0]);
  test::montrer_valeur("debut", ligne_outil_debut("read", json::Valeur{{"path", "src/app.py"}}));
  test::montrer_valeur("fin", ligne_outil_fin("run", json::Valeur("exit_code: 2")));
  // Erreur standard redirigée, sortie standard sur le terminal : les séquences vont dans le fichier.
  {
    std::FILE* f = std::tmpfile();
    // Flushing before each descriptor swap keeps earlier output out of the file and makes sure the
    // error text lands in it.
    std::fflush(stderr);
    const int sauve = ::dup(2);
    ::dup2(::fileno(f), 2);
    show_error("boom", "essaie");
    std::fflush(stderr);
    ::dup2(sauve, 2);
    ::close(sauve);
    // The duplicated descriptor shares its file offset with f, so reading must restart from the
    // beginning.
    std::rewind(f);
    std::string lu;
    char b[512];
    std::size_t n = 0;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) lu.append(b, n);
    std::fclose(f);
    test::montrer_valeur("erreur", lu);
  }
  ::setenv("NO_COLOR", "", 1);
  test::montrer_valeur("no_color_vide", paint("x", C::DIM));
  ::setenv("NO_COLOR", "0", 1);
  test::montrer_valeur("no_color_0", paint("x", C::DIM));
  // Un terminal qui déclare ne pas savoir dessiner vaut des couleurs coupées.
  ::unsetenv("NO_COLOR");
  const char* avant = std::getenv("TERM");
  // Copied into a string because the setenv and unsetenv calls below may invalidate the pointer
  // from getenv.
  const std::string term = avant != nullptr ? avant : "xterm-256color";
  for (const char* t : {"dumb", "", "xterm-256color", "absent"}) {
    // "absent" is a marker for removing TERM, which is a different case from the empty value.
    if (std::string(t) == "absent") ::unsetenv("TERM");
    else ::setenv("TERM", t, 1);
    test::montrer_valeur(std::string("term_") + t, paint("x", C::DIM) + (terminal_dessine() ? "+" : "-"));
  }
  ::setenv("TERM", term.c_str(), 1);
}

std::map<std::string, std::string> lancer_enfant() {
  return test::lancer_enfant_terminal("CouleursEnfant.DISABLED_dans_un_terminal", "VELMORA_ENFANT_COULEURS");
}

TEST(Couleurs, DansUnPseudoTerminal) {
  const auto r = lancer_enfant();
  // Stops here if the child printed nothing, since at() would otherwise throw on the first missing
  // label.
  ASSERT_EQ(r.count("actif"), 1u) << "l'enfant n'a rien imprimé";
  EXPECT_EQ(r.at("actif"), "oui");
  EXPECT_EQ(r.at("sans_style"), "x");
  EXPECT_EQ(r.at("rouge_gras"), ESC "[38;2;220;90;70m" ESC "[1mx" ESC "[0m");
  // An empty text with a style still gets its opening and reset sequences, whereas without colours
  // it stays empty.
  EXPECT_EQ(r.at("vide_dim"), ESC "[2m" ESC "[0m");
  const std::string ink = ESC "[38;2;236;234;228m";
  const std::string reset = ESC "[0m";
  // Each fragment is closed by its own reset, so ink is reopened every time; the link keeps its
  // label h and drops its target u.
  EXPECT_EQ(r.at("inline"), ink + "a " + reset + ink + ESC "[1mb" + reset + ink + " c " + reset + ink + ESC "[3md" +
                                reset + ink + " e " + reset + ESC "[38;2;255;196;140mf" + reset + ink + " g " + reset +
                                ESC "[38;2;255;107;26mh" + reset + ink + " i" + reset);
  const std::string accent = ESC "[38;2;255;107;26m";
  std::string tirets;
  // For a width of 40, the title " Velmora " takes 9 columns and leaves 31 dashes; the indent and
  // two corners bring the line to 44, the COLUMNS value set in the child.
  for (int i = 0; i < 31; ++i) tirets += "─";
  EXPECT_EQ(r.at("haut"), accent + ESC "[1m  ┌" + reset + accent + ESC "[1m Velmora " + reset + accent + tirets + "┐" + reset);
  // The text " ▌ x" fills 4 columns, so 36 spaces complete the inner width of 40.
  EXPECT_EQ(r.at("code"), accent + "  │" + reset + ESC "[38;2;255;196;140m" ESC "[48;2;22;20;18m ▌ x" +
                              std::string(36, ' ') + reset + accent + "│" + reset);
  EXPECT_EQ(r.at("debut"), "  " + accent + ESC "[1m▸" + reset + " " + accent + ESC "[1mLecture" + reset +
                               ESC "[38;2;120;118;112m  · fichier src/app.py" + reset + ESC "[2m  (read)" + reset);
  EXPECT_EQ(r.at("fin"), ESC "[38;2;220;90;70m  ▸ Commande · échec — code 2" + reset);
  EXPECT_EQ(r.at("erreur"), ESC "[38;2;220;90;70m" ESC "[1m\n  × Erreur" + reset + "\n" ESC "[38;2;220;90;70m    boom" +
                                reset + "\n" + accent + "    → essaie" + reset + "\n\n");
  // An empty NO_COLOR leaves colours on, while "0" turns them off: being non-empty matters, not
  // the value.
  EXPECT_EQ(r.at("no_color_vide"), ESC "[2mx" + reset);
  EXPECT_EQ(r.at("no_color_0"), "x");
  EXPECT_EQ(r.at("term_dumb"), "x-");
  EXPECT_EQ(r.at("term_"), "x-");
  EXPECT_EQ(r.at("term_absent"), "x-");
  EXPECT_EQ(r.at("term_xterm-256color"), ESC "[2mx" ESC "[0m+");
}

}  // namespace
}  // namespace velmora::console
