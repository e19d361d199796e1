// Textes de style, feuille de styles, fragments et balisage.
#include <gtest/gtest.h>

#include "terminal/feuille_styles.hpp"
#include "terminal/fragments.hpp"
#include "terminal/style.hpp"

namespace velmora::terminal {
namespace {

TEST(Style, LectureDesTextes) {
  FeuilleStyles f;
  Style s = f.resoudre("#ff6b1a bold");
  EXPECT_EQ(s.avant, Couleur::rvb(0xff6b1a));
  EXPECT_TRUE(s.a(ATTR_GRAS));
  s = f.resoudre("bg:#0a0a0a #eceae4 italic");
  EXPECT_EQ(s.fond, Couleur::rvb(0x0a0a0a));
  EXPECT_EQ(s.avant, Couleur::rvb(0xeceae4));
  EXPECT_TRUE(s.a(ATTR_ITALIQUE));
  // Words apply from left to right: ansired replaces #f60 and nounderline cancels underline. The
  // unknown word and the malformed bg:#zzzzzz change nothing, so palette 200 stays as the
  // background.
  s = f.resoudre("#f60 ansired bg:palette:200 underline nounderline reverse mot-inconnu bg:#zzzzzz");
  EXPECT_EQ(s.avant, Couleur::palette(1));  // le dernier l'emporte
  EXPECT_EQ(s.fond, Couleur::palette(200));
  EXPECT_EQ(s.attributs, ATTR_INVERSE);
  EXPECT_EQ(texte_de_style(s), "ansired bg:palette:200 reverse");
  // Text written from a style must resolve back to an equal style.
  EXPECT_EQ(f.resoudre(texte_de_style(s)), s);
  EXPECT_EQ(f.resoudre(""), Style{});
}

TEST(Style, ClassesResoluesParLaFeuille) {
  const FeuilleStyles f({
      {"completion-menu", "bg:#0a0a0a #eceae4"},
      {"completion-menu.completion", "bg:#0a0a0a #eceae4"},
      {"completion-menu.completion.current", "bg:#ff6b1a #0a0a0a bold"},
      {"completion-menu.meta.completion", "bg:#0a0a0a #787670 italic"},
      {"palette-icon-help", "#ff6b1a bold"},
      {"bar-dim", "#787670 italic"},
  });
  // The full dotted name has its own entry, and its colours must win over those of the two shorter
  // names it extends.
  Style s = f.resoudre("class:completion-menu.completion.current");
  EXPECT_EQ(s.fond, Couleur::rvb(0xff6b1a));
  EXPECT_EQ(s.avant, Couleur::rvb(0x0a0a0a));
  EXPECT_TRUE(s.a(ATTR_GRAS));
  s = f.resoudre("class:completion-menu.meta.completion");
  EXPECT_EQ(s.avant, Couleur::rvb(0x787670));
  EXPECT_TRUE(s.a(ATTR_ITALIQUE));
  // Le style du fragment suit celui de l'élément et l'emporte ; un style en ligne suit la classe.
  s = f.resoudre("class:completion-menu.completion class:palette-icon-help");
  // The second class sets no background, so the foreground changes while #0a0a0a from the first
  // class stays.
  EXPECT_EQ(s.avant, Couleur::rvb(0xff6b1a));
  EXPECT_EQ(s.fond, Couleur::rvb(0x0a0a0a));
  s = f.resoudre("class:bar-dim noitalic");
  EXPECT_FALSE(s.a(ATTR_ITALIQUE));
  EXPECT_EQ(f.resoudre("class:inconnue"), Style{});
  // Fusion : la seconde table l'emporte sur une classe commune.
  const auto g = FeuilleStyles::fusionner(f, FeuilleStyles({{"bar-dim", "#111111"}, {"rule", "#5c5a54"}}));
  EXPECT_EQ(g.resoudre("class:bar-dim").avant, Couleur::rvb(0x111111));
  // Merging works property by property: the second table replaces the colour of bar-dim, but the
  // italic from the first survives.
  EXPECT_TRUE(g.resoudre("class:bar-dim").a(ATTR_ITALIQUE));
  EXPECT_EQ(g.resoudre("class:rule").avant, Couleur::rvb(0x5c5a54));
}

TEST(Fragments, BalisageEtEchappement) {
  const auto f = depuis_balisage("  <bar-brand>[■] Velmora</bar-brand><bar-dim>  │  </bar-dim><a><b>x</b>y</a>");
  // Nested tags join their names with a comma, so x inside a and b gets class:a,b, and y falls
  // back to class:a once b closes. Text outside tags has an empty style.
  const Fragments attendu = {{"", "  "},
                             {"class:bar-brand", "[■] Velmora"},
                             {"class:bar-dim", "  │  "},
                             {"class:a,b", "x"},
                             {"class:a", "y"}};
  EXPECT_EQ(f, attendu);
  const std::string chemin = "/tmp/a&b <c> \"d\" 'e'";
  // Escaping then parsing must give back the same path, including the ampersand, angle brackets
  // and both kinds of quote.
  EXPECT_EQ(texte_fragments(depuis_balisage("<p>" + echapper_balisage(chemin) + "</p>")), chemin);
  // Balisage fautif : gardé comme texte, jamais d'erreur.
  EXPECT_EQ(texte_fragments(depuis_balisage("a < b </x> &bogus; &#x41;<br/>")), "a < b </x> &bogus; A");
}

TEST(Fragments, LargeurCoupeEtLignes) {
  const Fragments f = {{"s1", "ab"}, {"s2", "漢字"}, {"s3", "c\nd"}};
  // 2 for ab, 4 for the two wide characters, then 1 + 2 + 1 for c, ^J and d.
  EXPECT_EQ(largeur_fragments(f), 10);  // le saut compte sous sa forme visible « ^J »
  // The second wide character would need columns 5 and 6, so it is dropped whole and the result is
  // only 4 columns wide.
  EXPECT_EQ(couper_fragments(f, 5), (Fragments{{"s1", "ab"}, {"s2", "漢"}}));
  const auto l = lignes_fragments(f);
  ASSERT_EQ(l.size(), 2u);
  // The fragment is split at the line break, and the part after it keeps style s3.
  EXPECT_EQ(l[1], (Fragments{{"s3", "d"}}));
  // The prefix goes before the existing style, so the fragment's own style comes last; an empty
  // style gets no trailing space.
  EXPECT_EQ(prefixer_style({{"", "x"}, {"b", "y"}}, "class:m"), (Fragments{{"class:m", "x"}, {"class:m b", "y"}}));
}

}  // namespace
}  // namespace velmora::terminal
