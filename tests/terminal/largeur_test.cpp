// Largeurs d'affichage, grappes et forme visible des contrôles.
#include <gtest/gtest.h>

#include "terminal/largeur.hpp"

namespace velmora::terminal {
namespace {

TEST(Largeur, TableDeCas) {
  struct Cas {
    const char* texte;
    int largeur;
  };
  const Cas cas[] = {
      {"abc", 3},
      {"漢字", 4},                        // larges
      {"e\u0301", 1},                      // e + accent combinant
      {"\U0001F600", 2},                   // émoji
      {"\u2764\uFE0F", 2},                 // cœur + VS16 : large par sa suite
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 2},  // famille ZWJ : une grappe
      {"\U0001F1EB\U0001F1F7", 2},         // drapeau
      {"a\x01" "b", 4},                    // contrôle : « ^A »
      {"\x1b", 2},
      {"\xC2\x9B", 4},                     // C1 : « <9b> »
      {"\xFF" "a", 2},                     // octet invalide : une case
      {"", 0},
  };
  for (const auto& c : cas) EXPECT_EQ(largeur_texte(c.texte), c.largeur) << c.texte;
}

TEST(Largeur, GrappesEtFrontieres) {
  const std::string t = "ae\u0301\u2764\uFE0F漢";
  std::size_t i = 0;
  std::vector<std::string> g;
  std::vector<bool> incertaines;
  while (i < t.size()) {
    auto x = grappe_suivante(t, i);
    g.emplace_back(x.octets);
    incertaines.push_back(x.incertaine);
  }
  EXPECT_EQ(g, (std::vector<std::string>{"a", "e\u0301", "\u2764\uFE0F", "漢"}));
  EXPECT_EQ(incertaines, (std::vector<bool>{false, false, true, false}));
  // Reculer d'une grappe depuis la fin, puis de grappe en grappe.
  std::size_t p = t.size();
  std::vector<std::size_t> frontieres;
  while (p > 0) frontieres.push_back(p = frontiere_precedente(t, p));
  EXPECT_EQ(frontieres, (std::vector<std::size_t>{t.size() - 3, 4, 1, 0}));
  EXPECT_EQ(frontiere_suivante(t, 1), 4u);
}

TEST(Largeur, FormeVisibleEtCoupe) {
  EXPECT_EQ(forme_visible(0x01), "^A");
  EXPECT_EQ(forme_visible(0x1b), "^[");
  EXPECT_EQ(forme_visible(0x7f), "^?");
  EXPECT_EQ(forme_visible(0x9b), "<9b>");
  EXPECT_EQ(forme_visible('a'), "");
  int l = 0;
  EXPECT_EQ(couper_a_largeur("ab漢c", 3, l), 2u);  // le large ne tient pas
  EXPECT_EQ(l, 2);
  EXPECT_EQ(couper_a_largeur("ab漢c", 4, l), 5u);
}

}  // namespace
}  // namespace velmora::terminal
