// Lecteur ANSI : SGR gardé, tout le reste retiré.
#include <gtest/gtest.h>

#include "terminal/ansi.hpp"

namespace velmora::terminal {
namespace {

TEST(Ansi, SgrEnStyles) {
  struct Cas {
    const char* entree;
    Fragments attendu;
  };
  const Cas cas[] = {
      {"texte", {{"", "texte"}}},
      {"\x1b[1;31mrouge\x1b[0m fin", {{"ansired bold", "rouge"}, {"", " fin"}}},
      {"\x1b[38;2;255;107;26ma\x1b[48;5;200mb", {{"#ff6b1a", "a"}, {"#ff6b1a bg:palette:200", "b"}}},
      {"\x1b[38:2::1:2:3ma\x1b[39mb", {{"#010203", "a"}, {"", "b"}}},
      {"\x1b[1m\x1b[2mx\x1b[22my", {{"bold dim", "x"}, {"", "y"}}},
      {"\x1b[4;3;7;9mx\x1b[24;23;27;29m", {{"italic underline reverse strike", "x"}}},
      {"\x1b[91;104mx\x1b[mz", {{"ansibrightred bg:ansibrightblue", "x"}, {"", "z"}}},
      {"\x1b[38;5mx", {{"", "x"}}},  // couleur incomplète : ignorée
  };
  for (const auto& c : cas) EXPECT_EQ(lire_ansi(c.entree), c.attendu) << c.entree;
}

TEST(Ansi, ToutAutreSequenceEstRetiree) {
  struct Cas {
    const char* entree;
    const char* texte;
  };
  const Cas cas[] = {
      {"a\x1b[2Jb\x1b[10;20Hc", "abc"},          // effacement, déplacement
      {"a\x1b]0;titre\x07" "b", "ab"},           // OSC terminé par BEL
      {"a\x1b]52;c;aGk=\x1b\\b", "ab"},          // OSC 52 terminé par ST
      {"a\x1bP1$r\x1b\\b", "ab"},                // DCS
      {"a\x1b_apc\x1b\\b\x1b^pm\x1b\\c", "abc"}, // APC, PM
      {"a\x1b(Bb\x1b" "7c\x1b" "cd", "abcd"},    // désignation, DECSC, RIS
      {"a\x1b[?1049hb\x1b[>4;1mc", "abc"},       // modes privés, même finissant par m
      {"a\x1b[", "a"},                           // coupée en fin de texte
      {"a\x1b]0;sans fin", "a"},
      {"a\x1b", "a"},
      {"a\x1b[12\x01" "b", "a\x01" "b"},         // octet inattendu dans un CSI : redevient texte
      {"\r\t\x08", "\r\t\x08"},                  // contrôles hors ESC : gardés (la grille les montre)
  };
  for (const auto& c : cas) EXPECT_EQ(texte_fragments(lire_ansi(c.entree)), c.texte) << c.entree;
  for (const auto& c : cas)
    EXPECT_EQ(texte_fragments(lire_ansi(c.entree)).find('\x1b'), std::string::npos) << c.entree;
}

}  // namespace
}  // namespace velmora::terminal
