/*
 * Checks the banner, welcome lines, prompt and screen redraw by comparing exact text, escape
 * sequences included. Most tests expect output without colours. The coloured forms need a real
 * terminal, so the last test starts a disabled test in a pseudo-terminal child, which reports
 * named values and raw output for the parent to compare. The redraw tests also cover the
 * full-screen case, where the screen object receives the request and nothing is written to
 * standard output.
 */
#include "cli/console/banniere.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/ecran_faux.hpp"
#include "outils/capture.hpp"
#include "outils/enfant_terminal.hpp"
#include "outils/fixtures.hpp"
#include "socle/texte.hpp"

namespace velmora::console {
namespace {

// A macro rather than a constant, so that it joins with neighbouring string literals at compile
// time.
#define ESC "\x1b"

// Needed for box-drawing characters such as "─", which take several bytes in UTF-8 and so cannot
// be repeated with std::string(n, c).
std::string repete(std::string_view s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST(Banniere, NombreDeLignesSelonLaHauteur) {
  struct Cas {
    int rows;
    std::size_t n;
  };
  // The height picks the layout: under 20 rows, negative values included, gives the 3-line frame,
  // 20 to 27 gives 10 lines, and 28 or more gives 11. Neither the phase nor the cloud flag may
  // change the count.
  for (const Cas c : {Cas{-3, 3}, {0, 3}, {19, 3}, {20, 10}, {27, 10}, {28, 11}, {60, 11}})
    for (double phase : {0.0, 0.37, 5.9})
      for (bool cloud : {false, true}) EXPECT_EQ(lignes_bandeau(cloud, phase, c.rows).size(), c.n) << c.rows;
  const auto dix = lignes_bandeau(false, 0, 20);
  // With 10 lines the art fills indexes 0 to 5 and a blank follows. With 11, a blank comes first
  // and moves the art to 1 to 6, so its last row is at index 6 and the next blank at 7.
  EXPECT_EQ(dix[6], "");
  EXPECT_EQ(dix[0], "  ██╗   ██╗███████╗██╗     ███╗   ███╗ ██████╗ ██████╗  █████╗ ");
  const auto onze = lignes_bandeau(true, 0, 28);
  EXPECT_EQ(onze[0], "");
  EXPECT_EQ(onze[7], "");
  EXPECT_EQ(onze[6], "    ╚═══╝  ╚══════╝╚══════╝╚═╝     ╚═╝ ╚═════╝ ╚═╝  ╚═╝╚═╝  ╚═╝");
}

TEST(Banniere, CadreSansCouleurs) {
  const auto l = lignes_bandeau(false, 0, 10);
  EXPECT_EQ(l[0], "  ┌" + repete("─", 38) + "┐");
  // The label takes 29 columns, so 9 spaces fill the 38 between the borders. With the two-space
  // indent and both borders that makes 42. "agent cloud" is as long as "agent local", so the
  // padding is the same for both.
  EXPECT_EQ(l[1], "  │  [■] Velmora  ·  agent local" + std::string(9, ' ') + "│");
  EXPECT_EQ(l[2], "  └" + repete("─", 38) + "┘");
  for (const auto& x : l) {
    EXPECT_EQ(_largeur_visible(x), 42u);
    EXPECT_EQ(x.find('\x1b'), std::string::npos);
  }
  const std::string m = mini_logo(true);
  EXPECT_EQ(m, "\n" + l[0] + "\n  │  [■] Velmora  ·  agent cloud" + std::string(9, ' ') + "│\n" + l[2] + "\n");
  EXPECT_EQ(BANNER.front(), '\n');
  EXPECT_EQ(BANNER.back(), '\n');
  EXPECT_EQ(_art().size(), 6u);
}

TEST(Banniere, TeintesEtVague) {
  // The argument is a fraction of a turn round the colour wheel, with channels running from 38 to
  // 255. For 0.08, the hue is 0.48 of the way through the first sixth, so green is about 38 + 0.48
  // × 217 = 142. For 0.75, red falls halfway, near 146.5, and 146 is expected.
  EXPECT_EQ(_teinte(0), ESC "[38;2;255;38;38m");
  EXPECT_EQ(_teinte(0.08), ESC "[38;2;255;142;38m");
  EXPECT_EQ(_teinte(0.5), ESC "[38;2;38;255;255m");
  EXPECT_EQ(_teinte(0.75), ESC "[38;2;146;38;255m");
  EXPECT_EQ(_teinte(1), _teinte(0));
  EXPECT_EQ(_teinte(2), _teinte(0));
  // Negative phases wrap round too, so -0.25 is the same hue as 0.75.
  EXPECT_EQ(_teinte(-0.25), _teinte(0.75));
  // Each character moves the hue on by 0.08, and a single reset closes the text, even when it is
  // empty.
  EXPECT_EQ(_vague("ab", 0), _teinte(0) + "a" + _teinte(0.08) + "b" ESC "[0m");
  EXPECT_EQ(_vague("", 0), ESC "[0m");
  EXPECT_EQ(_vague("agent local", 1.25), _vague("agent local", 0.25));
}

TEST(Banniere, LargeurVisible) {
  // Width counts terminal columns, not bytes: escape sequences and combining accents take none,
  // CJK characters take two, and a tab counts as one.
  EXPECT_EQ(_largeur_visible(ESC "[1mabc" ESC "[0m"), 3u);
  EXPECT_EQ(_largeur_visible("漢字"), 4u);
  EXPECT_EQ(_largeur_visible("e\u0301"), 1u);
  EXPECT_EQ(_largeur_visible("\t"), 1u);
  EXPECT_EQ(_largeur_visible(""), 0u);
}

TEST(Accueil, Badges) {
  struct Cas {
    Modes m;
    std::vector<std::string> badges;
  };
  // Read-only hides the other badges. The run mode is trimmed and lowercased; an unknown one such
  // as "strict" gives run:ask when confirmation is on and nothing otherwise. An active sandbox
  // shows its backend name, or "sandbox" if that is empty, and a backend name without the flag
  // shows nothing.
  const std::vector<Cas> cas = {
      {{.read_only = true, .run_mode = "auto", .sandbox = true, .sandbox_backend = "docker"}, {"lecture seule"}},
      {{.run_mode = " Auto "}, {"run:auto"}},
      {{.confirm_run = true, .run_mode = "strict"}, {"run:ask"}},
      {{.run_mode = "strict"}, {}},
      {{.sandbox = true}, {"sandbox"}},
      {{.run_mode = "smart", .sandbox = true, .sandbox_backend = "bwrap"}, {"run:smart", "bwrap"}},
      {{.sandbox_backend = "bwrap"}, {}},
  };
  for (const auto& c : cas) EXPECT_EQ(_modes_ui(c.m), c.badges);
}

TEST(Accueil, LignesSansCouleurs) {
  const auto l = lignes_accueil("m", "/w", {.run_mode = "smart", .sandbox = true, .sandbox_backend = "bwrap"});
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[0], "  [■] Velmora  ·  m  ·  run:smart · bwrap");
  EXPECT_EQ(l[1], "  workspace → /w");
  EXPECT_EQ(l[2], "  Velmora en ligne — prêt à explorer ton workspace.");
  EXPECT_EQ(l[3], "");
  EXPECT_EQ(l[4], "  shell ls · cd · pwd · cat · grep …  |  /cmd /ls · /find · /grep · /read · /model  |  ↑↓ Tab palette  |  quit");
  EXPECT_EQ(l[5], "");
  // Without modes the line ends after the model name, with no dangling separator.
  EXPECT_EQ(lignes_accueil("m", "/w")[0], "  [■] Velmora  ·  m");
}

// Sortie standard redirigée : couleurs coupées, donc effacement et deux lignes simples, même sans `plain`.
TEST(Redessin, RouteSimple) {
  struct Cas {
    bool plain, cloud, sandbox;
    const char* attendu;
  };
  for (const Cas c : {Cas{true, false, false, ESC "[2J" ESC "[H" "Velmora — m (local)\nworkspace: /w\n\n"},
                      {true, true, true, ESC "[2J" ESC "[H" "Velmora — m (cloud · sandbox)\nworkspace: /w\n\n"},
                      {false, false, false, ESC "[2J" ESC "[H" "Velmora — m (local)\nworkspace: /w\n\n"}}) {
    OptionsRedessin o;
    o.plain = c.plain;
    o.cloud = c.cloud;
    o.modes.sandbox = c.sandbox;
    test::CaptureFlux sortie(1);
    clear_and_redraw("m", "/w", o);
    EXPECT_EQ(sortie.finir(), c.attendu);
  }
}

TEST(Redessin, PleinEcranConfieALEcran) {
  // While this fake screen is active the redraw goes to it, even though plain is requested below.
  test::EcranFaux ecran;
  test::CaptureFlux sortie(1);
  clear_and_redraw("m", "/w", {.plain = true, .cloud = true, .modes = {.read_only = true}});
  EXPECT_EQ(sortie.finir(), "");
  const auto appels = ecran.appels();
  ASSERT_EQ(appels.size(), 1u);
  EXPECT_EQ(appels[0].operation, "reafficher");
  EXPECT_EQ(appels[0].nom, "m");
  // Only the workspace and the cloud flag travel with the call; the plain and read-only options
  // are not passed on.
  EXPECT_EQ(appels[0].donnees, json::Valeur({{"workspace", "/w"}, {"cloud", true}}));
}

TEST(Accueil, InviteEtBanniereCompacteSansCouleurs) {
  test::VariablesEnv env;
  env.poser("NO_COLOR", "1");
  EXPECT_EQ(prompt(), "Velmora › ");
  EXPECT_EQ(prompt("/tmp/x"), "Velmora › /tmp/x $ ");
  // Un nom de dossier ne pilote pas le terminal.
  EXPECT_EQ(prompt("/tmp/" ESC "]0;x" "\a"), "Velmora › /tmp/^[]0;x^G $ ");
  // The model name gets the same treatment as the folder: the escape byte becomes the two visible
  // characters ^[.
  EXPECT_EQ(lignes_accueil("m" ESC "[2J", "/w")[0], "  [■] Velmora  ·  m^[[2J");
  struct Cas {
    Modes m;
    const char* attendu;
  };
  for (const Cas& c : {Cas{{}, "[■] Velmora\n"},
                       {{.run_mode = "smart", .sandbox = true, .sandbox_backend = "bwrap"}, "[■] Velmora · run:smart · bwrap\n"},
                       {{.read_only = true, .sandbox = true}, "[■] Velmora · lecture seule\n"}}) {
    test::CaptureFlux sortie(1);
    show_banner_compact(c.m);
    EXPECT_EQ(sortie.finir(), c.attendu);
  }
}

// Enfant lancé dans un pseudo-terminal de 19 lignes : couleurs actives.
TEST(BanniereEnfant, DISABLED_dans_un_terminal) {
  // Does nothing unless the parent test has set this variable, so running disabled tests by hand
  // simply skips it.
  if (std::getenv("VELMORA_ENFANT_BANNIERE") == nullptr) GTEST_SKIP();
  test::montrer_valeur("label", _ligne_label(true, 0.0));
  test::montrer_valeur("largeurs", [] {
    // Measures coloured lines, so the widths stay at 42 only if the escape sequences are left out
    // of the count.
    std::string r;
    for (const auto& l : lignes_bandeau(false, 0.37, 19)) r += std::to_string(_largeur_visible(l)) + ",";
    return r;
  }());
  test::montrer_valeur("art0", _art()[0]);
  test::montrer_valeur("accueil0", lignes_accueil("m", "/w", {.confirm_run = true})[0]);
  test::debut_brut("couleur");
  clear_and_redraw("m", "/w", {.cloud = true, .modes = {.read_only = true}});
  test::fin_brut("couleur");
  test::debut_brut("plain");
  clear_and_redraw("m", "/w", {.plain = true});
  test::fin_brut("plain");
  test::montrer_valeur("prompt", prompt("/w"));
  test::montrer_valeur("prompt_vide", prompt());
  test::debut_brut("compacte");
  show_banner_compact({.read_only = true});
  show_banner_compact();
  test::fin_brut("compacte");
}

TEST(Banniere, DansUnPseudoTerminal) {
  // The 19 rows stay just under the 20-row threshold, which selects the three-line frame.
  const auto r = test::lancer_enfant_terminal("BanniereEnfant.DISABLED_dans_un_terminal", "VELMORA_ENFANT_BANNIERE", 19);
  // Stops here if the child reported nothing, since each at() below would throw on a missing key.
  ASSERT_EQ(r.count("label"), 1u) << "l'enfant n'a rien imprimé";
  const std::string ink = ESC "[38;2;236;234;228m", reset = ESC "[0m", accent = ESC "[38;2;255;107;26m";
  EXPECT_EQ(r.at("label"), ink + "  │" + reset + ink + "  [■] Velmora  ·  " + reset + _vague("agent cloud", 0) +
                               std::string(9, ' ') + ink + "│" + reset);
  EXPECT_EQ(r.at("largeurs"), "42,42,42,");
  EXPECT_EQ(r.at("art0"), accent + ESC "[1m  ██╗   ██╗███████╗██╗     ███╗   ███╗ ██████╗ ██████╗  █████╗ " + reset);
  // Bold comes before the accent colour here but after it in the art and the prompt; the
  // comparison is byte for byte, so swapping them fails.
  EXPECT_EQ(r.at("accueil0"), ESC "[1m" + accent + "  [■] Velmora" + reset + ESC "[2m  ·  m" + reset +
                                  ESC "[38;2;220;90;70m  ·  run:ask" + reset);
  // Route couleur : effacement, les trois lignes du cadre (19 lignes), puis les six lignes d'accueil.
  const std::string& c = r.at("couleur");
  ASSERT_EQ(c.rfind(ESC "[2J" ESC "[H", 0), 0u) << c;
  // Skips the 7 bytes of the two clearing sequences, 4 for the erase and 3 for the cursor move.
  const auto lignes = texte::decouper(c.substr(7), "\n");
  ASSERT_EQ(lignes.size(), 10u) << c;  // 3 + 6 lignes, puis le morceau vide après la dernière fin
  EXPECT_EQ(lignes[0], ink + "  ┌" + repete("─", 38) + "┐" + reset);
  // The label was made with phase 0, so a redraw given no phase must draw the wave from 0 as well.
  EXPECT_EQ(lignes[1], r.at("label"));
  EXPECT_EQ(lignes[3], ESC "[1m" + accent + "  [■] Velmora" + reset + ESC "[2m  ·  m" + reset +
                           ESC "[38;2;220;90;70m  ·  lecture seule" + reset);
  EXPECT_EQ(lignes[4], ESC "[38;2;120;118;112m  workspace → /w" + reset);
  EXPECT_EQ(lignes[9], "");
  // Each coloured piece closes with its own reset, leaving the spaces between them unstyled.
  EXPECT_EQ(r.at("prompt"), accent + ESC "[1mVelmora" + reset + " " + accent + "›" + reset + " " ESC "[38;2;120;118;112m/w" +
                                reset + " " + accent + "$" + reset + " ");
  EXPECT_EQ(r.at("prompt_vide"), accent + ESC "[1mVelmora" + reset + " " + accent + "›" + reset + " ");
  EXPECT_EQ(r.at("compacte"), accent + ESC "[1m[■] Velmora" + reset + ESC "[38;2;220;90;70m · lecture seule" + reset + "\n" +
                                  accent + ESC "[1m[■] Velmora" + reset + "\n");
  // `plain` : route simple même avec un terminal en couleurs.
  EXPECT_EQ(r.at("plain"), ESC "[2J" ESC "[H" "Velmora — m (local)\nworkspace: /w\n\n");
}

}  // namespace
}  // namespace velmora::console
