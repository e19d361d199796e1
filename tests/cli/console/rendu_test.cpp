/*
 * Checks how a model's reply becomes terminal rows, from the complete box down to the helpers that
 * fold text, strip inline marks and measure width. Expected rows are built by small functions that
 * redo the padding by hand, so a layout change shows up as a plain string difference. Body tests
 * pass the width 40 directly, while the whole-box tests get it from COLUMNS, which the fixture
 * sets first. Code blocks are checked twice, as displayed rows and as row ranges paired with the
 * source text.
 */
#include "cli/console/rendu.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "outils/fixtures.hpp"
#include "socle/texte.hpp"

namespace velmora::console {
namespace {

using Lignes = std::vector<std::string>;

// Couleurs coupées et terminal de 44 colonnes : largeur utile 40.
class Rendu : public ::testing::Test {
 protected:
  // The four columns between 44 and 40 are the two margin spaces and the two vertical bars.
  // GoogleTest builds a new fixture for each test, so this runs again before every TEST_F.
  void SetUp() override {
    _env.poser("NO_COLOR", "1");
    _env.poser("COLUMNS", "44");
  }
  test::VariablesEnv _env;
};

// Takes a string rather than a char because the box-drawing dash is several bytes in UTF-8; n
// counts repetitions, not bytes.
std::string repete(std::string_view motif, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += motif;
  return r;
}

// Rangée attendue du corps pour un contenu sans couleur (largeur utile 40).
std::string R(const std::string& contenu) {
  // Padding follows the character count, not size(), so accented text still lines up. Content of
  // 39 or more gets no padding: 4 cells of left edge, 39 of content and 1 bar make 44. The guard
  // also keeps the unsigned subtraction from wrapping.
  const std::size_t n = texte::longueur(contenu);
  return "  │ " + contenu + std::string(n < 39 ? 39 - n : 0, ' ') + "│";
}
// Rangée de code attendue.
std::string K(const std::string& morceau) {
  // The code marker and its space take two more cells, which leaves 37 for the code: 6 + 37 + 1 =
  // 44.
  const std::size_t n = texte::longueur(morceau);
  return "  │ ▌ " + morceau + std::string(n < 37 ? 37 - n : 0, ' ') + "│";
}
// 12 characters up to the space after the title, 31 dashes and the corner give the same 44 as a
// body row.
const std::string HAUT = "  ┌ Velmora " + repete("─", 31) + "┐";
const std::string BAS = "  └" + repete("─", 40) + "┘";
// 33 spaces plus the 11 characters of the signature end at column 44, flush with the right edge of
// the box.
const std::string SIGNE = std::string(33, ' ') + "C'est fait.";

TEST_F(Rendu, BoiteEntiere) {
  struct Cas {
    std::string entree;
    Lignes attendu;
    std::vector<BlocCode> blocs;
  };
  // The signature leaves the box only when it is the last non-blank line, has text before it and
  // is spelled exactly; alone, it stays inside. It is taken out before fences are read, so the
  // unclosed py block holds just "x = 1". Block ranges count from the top border and include both
  // ends: in the sh case row 0 is the border, 1 the text, 2 the block header and 3 the code, hence
  // {2, 3}.
  const std::vector<Cas> cas = {
      {"", {HAUT, R("(silence — rien à dire)"), BAS}, {}},
      {" \n\t\n", {HAUT, R("(silence — rien à dire)"), BAS}, {}},
      {"C'est fait.", {HAUT, R("C'est fait."), BAS}, {}},
      {"**C'est fait**\n\n", {HAUT, R("C'est fait."), BAS}, {}},
      {"`C'est fait.`", {HAUT, R("C'est fait."), BAS}, {}},
      {"Bonjour\nC'est fait.", {HAUT, R("Bonjour"), BAS, SIGNE}, {}},
      {"Bonjour\r\n\r\n\r\nC'est fait.\n", {HAUT, R("Bonjour"), R(""), BAS, SIGNE}, {}},
      {"Bonjour\nc'est fait.", {HAUT, R("Bonjour"), R("c'est fait."), BAS}, {}},
      {"Bonjour\nC’est fait.", {HAUT, R("Bonjour"), R("C’est fait."), BAS}, {}},
      {"Bonjour\nC'est fait!", {HAUT, R("Bonjour"), R("C'est fait!"), BAS}, {}},
      {"Voilà. C'est fait.", {HAUT, R("Voilà. C'est fait."), BAS}, {}},
      {"C'est fait.\nautre", {HAUT, R("C'est fait."), R("autre"), BAS}, {}},
      {"Texte\n```sh\necho hi\n```", {HAUT, R("Texte"), R("sh  ·  copier"), K("echo hi"), BAS},
       {{2, 3, "echo hi"}}},
      {"```py\nx = 1\nC'est fait.", {HAUT, R("py  ·  copier"), K("x = 1"), BAS, SIGNE}, {{1, 2, "x = 1"}}},
  };
  for (const Cas& c : cas) {
    const RenduReponse r = rendre_reponse(c.entree);
    EXPECT_EQ(r.lignes, c.attendu) << c.entree;
    EXPECT_EQ(r.blocs, c.blocs) << c.entree;
    // The rows-only entry point must give the same rows as the full result.
    EXPECT_EQ(lignes_reponse(c.entree), c.attendu) << c.entree;
  }
}

// Les rangées partagent un tampon : chacune doit se relire à ses bornes, vides comprises, qu'elle
// soit ajoutée entière ou construite en place.
TEST(Rangees, BornesDesRangees) {
  Rangees r;
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(r, Lignes{});
  r.push_back("");
  r.push_back("ab");
  // Two appends before clore() must form the single row "cd", since only clore() sets the
  // boundary.
  r.tampon() += "c";
  r.tampon() += "d";
  r.clore();
  // Closing again with nothing appended must record an empty row, not be ignored.
  r.clore();
  r.push_back("é");
  const Lignes attendu = {"", "ab", "cd", "", "é"};
  EXPECT_EQ(r, attendu);
  EXPECT_EQ(r.chaines(), attendu);
  EXPECT_EQ(r.front(), "");
  EXPECT_EQ(r.back(), "é");
  EXPECT_EQ(r[2], "cd");
  // Comparison has to notice a missing last row as well as a differing one.
  EXPECT_FALSE(r == (Lignes{"", "ab", "cd", ""}));
  EXPECT_FALSE(r == (Lignes{"", "ab", "cd", "", "e"}));
}

TEST_F(Rendu, BlocsDuCorps) {
  struct Cas {
    std::string entree;
    Lignes attendu;
  };
  // The rule has a fixed 20 dashes here, whatever the length or character of its source line.
  const std::string regle = R(repete("─", 20));
  // Near misses matter as much as matches. Seven hashes, or a hash without a space, stay text; an
  // indented heading or quote also stays text but loses its indent. A rule needs at least three
  // identical characters without gaps, so "- - -" is read as a list item. Only the first quote
  // level is drawn, and "+" is not a bullet.
  const std::vector<Cas> cas = {
      // Titres
      {"## Titre", {R("Titre")}},
      {"### Titre ##", {R("Titre ##")}},
      {"####### mot", {R("####### mot")}},
      {"#mot", {R("#mot")}},
      {"  # mot", {R("# mot")}},
      {"# a **b** *c*", {R("a b c")}},
      // Règles
      {"---", {regle}},
      {"*****", {regle}},
      {"  ___  ", {regle}},
      {"--", {R("--")}},
      {"-_-", {R("-_-")}},
      {"- - -", {R("▸ - -")}},
      // Citations
      {">x", {R("│ x")}},
      {"> > x", {R("│ > x")}},
      {" > x", {R("> x")}},
      // Listes, imbriquées comprises
      {"1) un", {R("1) un")}},
      {"12. douze", {R("12. douze")}},
      {"* mot", {R("▸ mot")}},
      {"- ", {R("▸ ")}},
      {"1.5 kg", {R("1.5 kg")}},
      {"-mot", {R("-mot")}},
      {"+ mot", {R("+ mot")}},
      {"- a\n  - b\n    3. c\n      suite", {R("▸ a"), R("  ▸ b"), R("    3. c"), R("suite")}},
      // Lignes vides : une rangée chacune
      {"a\n\n\nb", {R("a"), R(""), R(""), R("b")}},
      // Styles en ligne, marques retirées
      {"un **gras** *ital* `code` [lien](u) fin", {R("un gras ital code lien fin")}},
      // Le pliage passe avant les styles : les marques comptent dans la largeur.
      {"un **gras** *ital* `code` [lien](http://x.y) fin", {R("un gras ital code "), R("lien fin")}},
      // Texte rendu sûr : pas d'échappement brut venu du modèle
      {"rouge \x1b[31mici\x07", {R("rouge ^[[31mici^G")}},
  };
  for (const Cas& c : cas) {
    const RenduReponse r = _rendre_corps(c.entree, 40);
    EXPECT_EQ(r.lignes, c.attendu) << c.entree;
    EXPECT_TRUE(r.blocs.empty()) << c.entree;
  }
}

TEST_F(Rendu, PliageALaLargeurExacte) {
  const std::string juste = std::string(39, 'x');
  EXPECT_EQ(_rendre_corps(juste, 40).lignes, Lignes{R(juste)});
  // Comparing byte sizes proves that a 39-character row carries no padding at all.
  EXPECT_EQ(R(juste).size(), juste.size() + std::string("  │ │").size());
  // 39 caractères puis un mot : le mot passe à la rangée suivante, l'espace reste au bout.
  EXPECT_EQ(_rendre_corps(std::string(38, 'a') + " bc", 40).lignes,
            (Lignes{R(std::string(38, 'a') + " "), R("bc")}));
  // Un mot plus long que la largeur n'est jamais coupé : la barre droite est repoussée.
  const std::string long_mot(45, 'z');
  EXPECT_EQ(_rendre_corps(long_mot, 40).lignes, Lignes{"  │ " + long_mot + "│"});
  // Élément de liste plié à 37 ; la suite s'aligne sous le texte.
  const std::string item = "- " + repete("mot ", 12);
  // The bullet leaves 37 cells. Nine "mot " take 36 and a tenth word would reach 39, so the last
  // three go to the next row.
  EXPECT_EQ(_rendre_corps(item, 40).lignes,
            (Lignes{R("▸ mot mot mot mot mot mot mot mot mot "), R("  mot mot mot ")}));
  // Caractères larges : comptés un chacun, la barre droite finit plus loin à l'écran.
  EXPECT_EQ(_rendre_corps("漢字", 40).lignes, Lignes{R("漢字")});
}

TEST_F(Rendu, BlocsDeCode) {
  struct Cas {
    std::string entree;
    Lignes attendu;
    std::vector<BlocCode> blocs;
  };
  // Here ranges count from 0 because there is no top border. The displayed row is made printable,
  // with tabs expanded and control characters in caret form, but the block keeps the source text
  // unchanged because that is what gets copied. An empty fence yields a header and no block,
  // whereas one blank line yields a block with empty text. Text after the closing backticks does
  // not stop it from closing.
  const std::vector<Cas> cas = {
      {"```\n```", {R("copier")}, {}},
      {"```\n\n```", {R("copier"), K("")}, {{0, 1, ""}}},
      {"```python\n# pas un titre\n- pas une liste\n```\ntexte",
       {R("python  ·  copier"), K("# pas un titre"), K("- pas une liste"), R("texte")},
       {{0, 2, "# pas un titre\n- pas une liste"}}},
      {"   ```js  \nx\n``` autre\ny", {R("js  ·  copier"), K("x"), R("y")}, {{0, 1, "x"}}},
      {"```\n\tx\n```", {R("copier"), K("    x")}, {{0, 1, "\tx"}}},
      {"```\nouvert", {R("copier"), K("ouvert")}, {{0, 1, "ouvert"}}},
      {"a\n```\nb\n```\n```c\nd\ne\n```",
       {R("a"), R("copier"), K("b"), R("c  ·  copier"), K("d"), K("e")},
       {{1, 2, "b"}, {3, 5, "d\ne"}}},
      {"```\n\x1b]52;c;x\x07\n```", {R("copier"), K("^[]52;c;x^G")}, {{0, 1, "\x1b]52;c;x\x07"}}},
  };
  for (const Cas& c : cas) {
    const RenduReponse r = _rendre_corps(c.entree, 40);
    EXPECT_EQ(r.lignes, c.attendu) << c.entree;
    EXPECT_EQ(r.blocs, c.blocs) << c.entree;
  }
}

TEST_F(Rendu, Fence) {
  struct Cas {
    std::string ligne;
    bool fence;
    std::string langage;
  };
  // Whatever follows the first three backticks is the language, trimmed but otherwise untouched,
  // so a fourth backtick becomes the language name.
  const std::vector<Cas> cas = {
      {"```", true, ""},         {"   ```rust   ", true, "rust"}, {"``", false, ""},
      {"texte ```", false, ""},  {"````", true, "`"},            {"``` a b ``", true, "a b ``"},
      {"~~~", false, ""},
  };
  for (const Cas& c : cas) {
    EXPECT_EQ(_fence(c.ligne), std::make_pair(c.fence, c.langage)) << c.ligne;
  }
}

TEST_F(Rendu, CadreCodeEtListe) {
  EXPECT_EQ(_cadre_code("", 40), Lignes{K("")});
  EXPECT_EQ(texte::longueur(_cadre_code("", 40)[0]), 44u);
  // The row through "epsilon " is 35 characters, and "zeta" would bring it to 39, past the 37
  // available. The leading indent survives the fold.
  const Lignes code = _cadre_code("    alpha beta gamma delta epsilon zeta eta theta", 40);
  ASSERT_EQ(code.size(), 2u);
  EXPECT_EQ(code[0], K("    alpha beta gamma delta epsilon "));
  EXPECT_EQ(code[1], K("zeta eta theta"));
  const std::string ident(60, 'i');
  EXPECT_EQ(_cadre_code(ident, 40), Lignes{"  │ ▌ " + ident + "│"});
  // 6 cells of left edge, 60 of identifier and 1 bar: a long word widens the row instead of being
  // cut.
  EXPECT_EQ(texte::longueur(_cadre_code(ident, 40)[0]), 67u);

  EXPECT_EQ(_liste("", "12.", "abc", 40), Lignes{R("12. abc")});
  EXPECT_EQ(_liste("", "-", "", 40), Lignes{R("▸ ")});
  // Two cells of indent and two of bullet leave 35, exactly the length of the text through "sept
  // ". The next row is indented by 4 to sit under the text.
  EXPECT_EQ(_liste("  ", "-", "un deux trois quatre cinq six sept huit", 40),
            (Lignes{R("  ▸ un deux trois quatre cinq six sept "), R("    huit")}));
  // L'espace qui ne tient plus au bout de la rangée ouvre la suivante.
  EXPECT_EQ(_liste("", "-", std::string(37, 'a') + " b", 40), (Lignes{R("▸ " + std::string(37, 'a')), R("   b")}));
  // Retrait trop grand : pliage à 8, les rangées débordent.
  EXPECT_EQ(_liste(std::string(34, ' '), "-", "abcdefgh ij", 40),
            (Lignes{"  │ " + std::string(34, ' ') + "▸ abcdefgh│", R(std::string(36, ' ') + " ij")}));
  // Un gras coupé par le pliage montre ses deux marques.
  EXPECT_EQ(_liste("", "-", "**" + repete("mot ", 9) + "fin**", 40),
            (Lignes{"  │ ▸ **mot mot mot mot mot mot mot mot mot│", R("   fin**")}));
}

TEST_F(Rendu, Plier) {
  struct Cas {
    std::string texte;
    int largeur;
    Lignes attendu;
  };
  // Spaces at a break are kept, at the end of the row if they fit and otherwise at the start of
  // the next, as in " rs". Width 3 folds exactly like width 8. Hyphens are not break points, and
  // tabs are expanded first: "a" plus 7 spaces fills 8, pushing "b" down.
  const std::vector<Cas> cas = {
      {"", 20, {""}},
      {std::string(30, ' '), 10, {std::string(30, ' ')}},
      {"abcd efgh", 3, {"abcd ", "efgh"}},
      {"abcd efgh", 8, {"abcd ", "efgh"}},
      {"abcd  efgh", 8, {"abcd  ", "efgh"}},
      {"    abcdef ghijklm x abcde", 12, {"    abcdef ", "ghijklm x ", "abcde"}},
      {"ab cdefghijklmnopq rs", 8, {"ab ", "cdefghijklmnopq", " rs"}},
      {"porte-avions-géant-très-long", 10, {"porte-avions-géant-très-long"}},
      {"a\tb", 8, {"a       ", "b"}},
      {"élan  éclair", 8, {"élan  ", "éclair"}},
      {"a\u00a0b c", 8, {"a\u00a0b c"}},
  };
  for (const Cas& c : cas) EXPECT_EQ(_plier(c.texte, c.largeur), c.attendu) << c.texte;
}

TEST_F(Rendu, EnLigneSansCouleur) {
  struct Cas {
    std::string ligne;
    std::string attendu;
  };
  // Marks are resolved left to right and their result is not scanned again: "***a***" loses its
  // outer bold pair and keeps "*a*". Marks without a partner stay visible, code and link text is
  // left as is, and a link target ends at the first closing parenthesis.
  const std::vector<Cas> cas = {
      {"", ""},
      {"a **b** c", "a b c"},
      {"** seul", "** seul"},
      {"**x et *y* z", "*x et y* z"},
      {"2 * 3 * 4", "2  3  4"},
      {"****", ""},
      {"``", ""},
      {"***a***", "*a*"},
      {"[a](b)c)", "ac)"},
      {"[a] (b)", "[a] (b)"},
      {"[a [b] c](d)", "[a [b] c](d)"},
      {"[x [y](z)", "x [y"},
      {"`*x*`", "*x*"},
      {"[**a**](u)", "**a**"},
      {"![img](u)", "!img"},
      {"_a_ ~~b~~ \\*c", "_a_ ~~b~~ \\*c"},
  };
  for (const Cas& c : cas) EXPECT_EQ(_inline(c.ligne), c.attendu) << c.ligne;
}

TEST_F(Rendu, Cadre) {
  EXPECT_EQ(_haut(40), HAUT);
  EXPECT_EQ(texte::longueur(_haut(40)), 44u);
  EXPECT_EQ(_bas(40), BAS);
  EXPECT_EQ(_cadre(std::string(39, 'a'), 40), "  │ " + std::string(39, 'a') + "│");
  EXPECT_EQ(_cadre(std::string(40, 'a'), 40), "  │ " + std::string(40, 'a') + "│");
  // The signature is aligned to the inner width plus 4: 69 + 11 = 80 for 76.
  EXPECT_EQ(_signature_alignee("C'est fait.", 76), std::string(69, ' ') + "C'est fait.");
  // Colour sequences ending in "m" count for nothing and "é" counts for one. Other escapes are
  // counted character by character, so the next case gives 5.
  EXPECT_EQ(_visible("\x1b[38;2;1;2;3m\x1b[1méa\x1b[0m"), 2u);
  EXPECT_EQ(_visible("\x1b[1xa"), 5u);
  EXPECT_EQ(_visible("\x1b"), 1u);
}

TEST_F(Rendu, LargeurInterne) {
  struct Cas {
    const char* colonnes;
    int attendu;
  };
  // Sortie standard redirigée pendant les tests : le repli est de 100 colonnes.
  if (::isatty(STDOUT_FILENO) == 1) GTEST_SKIP() << "sortie standard sur un terminal";
  // The result is the column count minus 4, held between 40 and 88: 80 gives 76, 30 is raised to
  // 40, 200 is lowered to 88. Zero, non-numeric and absent values use the fallback of 100, where
  // 96 is lowered to 88.
  const std::vector<Cas> cas = {{"100", 88}, {"80", 76}, {"60", 56}, {"44", 40}, {"30", 40},
                                {"200", 88}, {"120", 88}, {"0", 88}, {"mot", 88}, {nullptr, 88}};
  for (const Cas& c : cas) {
    if (c.colonnes != nullptr) {
      _env.poser("COLUMNS", c.colonnes);
    } else {
      _env.retirer("COLUMNS");
    }
    EXPECT_EQ(_largeur_interne(), c.attendu) << (c.colonnes ? c.colonnes : "(absent)");
  }
  // Borders, body and signature must all reach the full terminal width, here 76 + 4.
  _env.poser("COLUMNS", "80");
  for (const std::string& l : lignes_reponse("Bonjour\nC'est fait.")) EXPECT_EQ(texte::longueur(l), 80u) << l;
}

}  // namespace
}  // namespace velmora::console
