// Le terminal virtuel de test lit bien ce qu'un vrai terminal afficherait.
#include <gtest/gtest.h>

#include "outils/vterm.hpp"

namespace velmora::test {
namespace {

TEST(TerminalVirtuel, LignesCurseurEtAttributs) {
  TerminalVirtuel t(3, 10);
  t.ecrire("\x1b[1;38;2;255;107;26m" "é漢" "\x1b[0m" "\r\nab");
  EXPECT_EQ(t.ligne(0), "é漢");
  EXPECT_EQ(t.ligne(1), "ab");
  EXPECT_EQ(t.curseur(), (TerminalVirtuel::Position{1, 2}));
  auto c0 = t.cellule(0, 0);
  EXPECT_TRUE(c0.gras);
  EXPECT_EQ(c0.avant, TerminalVirtuel::Couleur::de_rvb(0xff6b1a));
  // A wide character fills two cells: column 1 holds it with width 2, and column 2 is marked as
  // its continuation.
  EXPECT_EQ(t.cellule(0, 1).largeur, 2);
  EXPECT_TRUE(t.cellule(0, 2).suite);
  // The reset comes before the line break, so row 1 is back to the default colour.
  EXPECT_EQ(t.cellule(1, 0).avant.genre, TerminalVirtuel::Couleur::Genre::defaut);
}

TEST(TerminalVirtuel, ModesEtOctetsEnvoyes) {
  TerminalVirtuel t(5, 20);
  t.ecrire("\x1b[?1049h\x1b[?25l\x1b[?1002h\x1b[?1006h\x1b[?2004h");
  EXPECT_TRUE(t.ecran_alternatif());
  EXPECT_FALSE(t.curseur_visible());
  EXPECT_EQ(t.mode_souris(), 2);
  // Modifier 4 is Ctrl, sent as 1 + 4 = 5.
  EXPECT_EQ(t.frappe_touche(VTERM_KEY_UP, 4), "\x1b[1;5A");
  EXPECT_EQ(t.frappe_caractere('x', 2), "\x1bx");
  // The paste is bracketed because mode 2004 was switched on above.
  EXPECT_EQ(t.collage("p"), "\x1b[200~p\x1b[201~");
  t.souris_deplacer(2, 4);
  // Mode 1006 reports column before row, both 1-based: row 2, column 4 becomes 5;3.
  EXPECT_EQ(t.souris_bouton(1, true), "\x1b[<0;5;3M");
  t.ecrire("\x1b[?1049l\x1b[?25h\x1b[?1002l");
  EXPECT_FALSE(t.ecran_alternatif());
  EXPECT_TRUE(t.curseur_visible());
  EXPECT_EQ(t.mode_souris(), 0);
}

}  // namespace
}  // namespace velmora::test
