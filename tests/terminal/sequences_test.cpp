/*
 * Pins the exact bytes that the terminal sequence builders produce for clipboard copy, cursor
 * moves and text attributes, comparing each whole string with a literal.
 */
#include "terminal/sequences.hpp"

#include <gtest/gtest.h>

namespace velmora::terminal::sequences {
namespace {

TEST(Sequences, PressePapiersEnBase64) {
  // Vecteurs de la RFC 4648 ; le texte n'apparaît jamais tel quel dans la séquence.
  const std::pair<std::string, std::string> cas[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\x1b[31mé\xff", "G1szMW3Dqf8="}};
  for (const auto& [texte, b64] : cas) EXPECT_EQ(presse_papiers_osc52(texte), "\x1b]52;c;" + b64 + "\x1b\\");
}

TEST(Sequences, DeplacementsEtSgr) {
  std::string s;
  ajouter_position(s, 0, 0);
  ajouter_position(s, 9, 79);
  ajouter_haut(s, 1);
  ajouter_bas(s, 3);
  ajouter_droite(s, 0);  // rien
  ajouter_gauche(s, 12);
  ajouter_colonne(s, 4);
  // Positions go in 0-based and come out 1-based, so (9, 79) gives 10;80. A count of 1 is left
  // implicit.
  EXPECT_EQ(s, "\x1b[1;1H\x1b[10;80H\x1b[A\x1b[3B\x1b[12D\x1b[5G");
  s.clear();
  {
    ConstructeurSgr sgr(s);
    sgr.ajouter(SGR_GRAS);
    sgr.avant_rvb(255, 107, 26);
    sgr.fond_palette(200);
    sgr.terminer();
    sgr.terminer();  // déjà fermée : rien
  }
  { ConstructeurSgr vide(s); }
  // One closing m despite two calls; the empty builder adds nothing, since a bare CSI m would
  // reset the attributes.
  EXPECT_EQ(s, "\x1b[1;38;2;255;107;26;48;5;200m");
}

}  // namespace
}  // namespace velmora::terminal::sequences
