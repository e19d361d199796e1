// Largeurs d'affichage, grappes et forme visible des contrôles.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

// Début de la grappe (lue en avant depuis le début du texte) qui contient l'octet `i` ; `i` lui-même
// s'il en commence une, la taille du texte en fin.
std::size_t debut_en_avant(std::string_view t, std::size_t i) {
  std::size_t k = 0;
  while (k < t.size()) {
    std::size_t j = k;
    grappe_suivante(t, j);
    if (i < j) return k;
    k = j;
  }
  return t.size();
}

// Pour chaque position de `t` : reculer d'une grappe tombe sur la frontière que la lecture en avant
// trouve avant elle (ou sur le début de la grappe qui la contient).
void verifier_recul(const std::string& t) {
  for (std::size_t i = 1; i <= t.size(); ++i) {
    const std::size_t d = debut_en_avant(t, i);
    const std::size_t attendu = d == i ? debut_en_avant(t, i - 1) : d;
    ASSERT_EQ(frontiere_precedente(t, i), attendu) << testing::PrintToString(t) << " depuis " << i;
  }
}

TEST(Largeur, ReculerTombeOuAvancerTombe) {
  std::string accents = "e";
  for (int k = 0; k < 70; ++k) accents += "\u0301";
  const std::string cas[] = {
      "x\u06DD%",                       // « Prepend » : le % fait grappe avec lui
      "ab\u0600\u0600c d",            // deux « Prepend » de suite
      accents + "z",                    // grappe plus longue que tout plafond de recul
      "\U0001F468\u200D\U0001F469\u200D\U0001F467 \u2705",
      "\U0001F1EB\U0001F1F7\U0001F1E9",  // drapeau puis indicateur seul
      "\u1100\u1161\u11A8\uAC00\uAC01",   // jamos et syllabes Hangul
      "\u0915\u094D\u0937 \u0915\u093F",  // devanagari (virama, voyelle)
      "\u06DD\x01a\u06DD\xff" "b",   // « Prepend » devant un contrôle et une suite invalide
      "\xe2\x82" "a\xa9\u0301",           // suites invalides et combinant orphelin
  };
  for (const auto& t : cas) verifier_recul(t);
}

TEST(Largeur, ReculerAuHasardCommeAvancer) {
  const std::string morceaux[] = {"a", " ", "%", "\u06DD", "\u0600", "\u0301", "\u200D", "\uFE0F",
                                  "\U0001F468", "\U0001F3FD", "\U0001F1EB", "\u1100", "\u1161", "\u11A8",
                                  "\uAC00", "漢", "\u0915", "\u094D", "\u093F", "\x01", "\r\n", "\xff",
                                  "\xe2\x82", "\xc2\x9b", "\U000E0067", "\u2764"};
  std::mt19937 alea(42);
  for (int essai = 0; essai < 300; ++essai) {
    std::string t;
    const int n = 1 + static_cast<int>(alea() % 24);
    for (int k = 0; k < n; ++k) t += morceaux[alea() % std::size(morceaux)];
    verifier_recul(t);
  }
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
