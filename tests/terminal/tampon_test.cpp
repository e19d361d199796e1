// Tampon de saisie et historique : opérations d'édition sur des grappes, parcours de l'historique.
#include <gtest/gtest.h>

#include <functional>

#include "terminal/historique.hpp"
#include "terminal/tampon.hpp"

namespace velmora::terminal {
namespace {

// Écrit le tampon avec le curseur marqué « | ».
std::string vue(const Tampon& t) {
  std::string s = t.texte();
  s.insert(t.curseur(), "|");
  return s;
}

TEST(Tampon, OperationsDEdition) {
  struct Cas {
    const char* texte;
    std::size_t curseur;
    std::function<bool(Tampon&)> op;
    const char* attendu;
  };
  const Cas cas[] = {
      {"abc", 3, &Tampon::effacer_arriere, "ab|"},
      {"cafe\u0301", 6, &Tampon::effacer_arriere, "caf|"},              // grappe e + accent
      {"a\U0001F468\u200D\U0001F469b", 12, &Tampon::effacer_arriere, "a|b"},  // grappe ZWJ entière
      {"a\u2764\uFE0Fb", 1, &Tampon::effacer_avant, "a|b"},
      {"ab", 2, &Tampon::effacer_avant, "ab|"},
      {"|", 0, &Tampon::effacer_arriere, "||"},
      {"un deux", 5, &Tampon::debut_ligne, "|un deux"},
      {"l1\nl2 x", 5, &Tampon::debut_ligne, "l1\n|l2 x"},
      {"l1\nl2 x", 1, &Tampon::fin_ligne, "l1|\nl2 x"},
      {"un deux trois", 3, &Tampon::tuer_fin_ligne, "un |"},
      {"l1\nl2", 2, &Tampon::tuer_fin_ligne, "l1|l2"},                 // en fin de ligne : le saut
      {"un deux trois", 8, &Tampon::tuer_debut_ligne, "|trois"},
      {"git commit  -m", 14, &Tampon::tuer_mot_arriere, "git commit  |"},
      {"git commit  ", 12, &Tampon::tuer_mot_arriere, "git |"},
      {"/ls src/ma_lib", 14, &Tampon::mot_arriere, "/ls src/|ma_lib"},
      {"/ls src/ma_lib", 0, &Tampon::mot_avant, "/ls| src/ma_lib"},
      {"été déjà", 0, &Tampon::mot_avant, "été| déjà"},
      {"漢字", 6, &Tampon::gauche, "漢|字"},
      {"ab\ncdef", 6, &Tampon::ligne_dessus, "ab|\ncdef"},
      {"abcd\nx", 3, &Tampon::ligne_dessous, "abcd\nx|"},
      {"ab", 1, &Tampon::ligne_dessus, "a|b"},                         // première ligne : rien
  };
  for (const auto& c : cas) {
    Tampon t;
    t.definir(c.texte, c.curseur);
    c.op(t);
    EXPECT_EQ(vue(t), c.attendu) << c.texte;
  }
}

TEST(Tampon, CurseurToujoursSurUneFrontiereEtRappels) {
  Tampon t;
  int changements = 0;
  t.sur_changement([&](Tampon&) { ++changements; });
  t.definir("e\u0301x", 2);  // au milieu de la grappe : ramené avant elle
  EXPECT_EQ(t.curseur(), 0u);
  t.placer(3);
  EXPECT_EQ(t.curseur(), 3u);
  t.inserer("漢");
  EXPECT_EQ(vue(t), "e\u0301漢|x");
  t.droite();
  t.gauche();
  EXPECT_EQ(changements, 2);  // definir + inserer ; les déplacements ne comptent pas
  t.definir("e\u0301漢x");    // même texte : aucun changement
  EXPECT_EQ(changements, 2);
}

TEST(Historique, ParcoursAvecBrouillonEtModifications) {
  Historique h;
  for (const char* l : {"un", "", "   ", "deux", "deux", "trois"}) h.ajouter(l);
  EXPECT_EQ(h.entrees(), (std::vector<std::string>{"un", "deux", "trois"}));
  EXPECT_FALSE(h.suivante("x"));
  EXPECT_EQ(h.precedente("brouillon"), "trois");
  EXPECT_EQ(h.precedente("trois modifiée"), "deux");
  EXPECT_EQ(h.precedente("deux"), "un");
  EXPECT_FALSE(h.precedente("un"));
  EXPECT_EQ(h.suivante("un"), "deux");
  EXPECT_EQ(h.suivante("deux"), "trois modifiée");
  EXPECT_EQ(h.suivante("trois modifiée"), "brouillon");
  EXPECT_FALSE(h.en_parcours());
  h.precedente("");
  h.ajouter("quatre");  // accepter termine le parcours et oublie les modifications
  EXPECT_EQ(h.precedente(""), "quatre");
  EXPECT_EQ(h.precedente(""), "trois");
}

}  // namespace
}  // namespace velmora::terminal
