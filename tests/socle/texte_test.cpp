/*
 * Exercises the text helpers: UTF-8 decoding and repair, slicing, padding, blanks, line endings,
 * splitting, case, display width, textual forms of values and the escaping of control characters.
 * The common rule is that lengths and positions count characters, and that an invalid sequence
 * counts as one character without making the call fail. Several helpers do the same job in
 * different ways, as views, copies or streams, and are held to the same expected result. Most
 * tests walk a table whose rows carry the input and the expected output.
 */
#include "socle/texte.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace t = velmora::texte;
using Json = velmora::json::Valeur;

TEST(Texte, DecodageRemplaceChaqueSequenceInvalide) {
  struct Cas {
    std::string entree;
    std::u32string attendu;
  };
  // A truncated but well-begun sequence gives a single U+FFFD, as E2 82 does before "A". When the
  // second byte cannot follow the first, as A0 after ED, each byte is replaced separately, hence
  // three marks.
  const Cas cas[] = {
      {"abc", U"abc"},
      {"\xC3\xA9t\xC3\xA9", U"été"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"a\xFF" "b", U"a\uFFFDb"},                          // octet jamais valide
      {"\xE2\x82" "A", U"\uFFFDA"},                        // séquence tronquée : un seul U+FFFD
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // demi-paire encodée
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // forme trop longue
      {"\xF0\x9F\x98", U"\uFFFD"},                        // fin de texte au milieu
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // au-delà de U+10FFFF
  };
  for (const auto& c : cas) {
    EXPECT_EQ(t::decoder(c.entree), c.attendu) << c.entree;
    EXPECT_EQ(t::longueur(c.entree), c.attendu.size()) << c.entree;
    EXPECT_EQ(t::reparer(c.entree), t::encoder(c.attendu)) << c.entree;
    // Validity is deduced from the expected text, which works only as long as no row contains a
    // genuine, correctly encoded U+FFFD.
    const bool valide = c.attendu.find(U'\uFFFD') == std::u32string::npos;
    EXPECT_EQ(t::utf8_valide(c.entree), valide) << c.entree;
    // A marker value shows that a strict decoding that fails leaves the output argument untouched.
    std::u32string strict = U"inchangé";
    EXPECT_EQ(t::decoder_strict(c.entree, strict), valide);
    EXPECT_EQ(strict, valide ? c.attendu : U"inchangé");
  }
  // Les demi-paires et les valeurs hors Unicode ne s'encodent pas.
  EXPECT_EQ(t::encoder(U"a\xD800" U"b"), "a\xEF\xBF\xBD" "b");
}

TEST(Texte, DecoupesParCaracteres) {
  const std::string s = "héllo wörld";
  EXPECT_EQ(t::longueur(s), 11u);
  EXPECT_EQ(t::debut(s, 2), "hé");
  EXPECT_EQ(t::debut(s, 50), s);
  EXPECT_EQ(t::fin(s, 5), "wörld");
  EXPECT_EQ(t::fin(s, 50), s);
  EXPECT_EQ(t::tranche(s, 1, 4), "éllo");
  // Without a length, the slice runs to the end of the text; a start beyond the end gives an empty
  // text.
  EXPECT_EQ(t::tranche(s, 7), "örld");
  EXPECT_EQ(t::tranche(s, 30, 2), "");
  EXPECT_EQ(t::couper_avec_points(s, 11), s);
  // The ellipsis counts towards the limit: four letters plus "…" make five. With a limit of 0 not
  // even the ellipsis fits.
  EXPECT_EQ(t::couper_avec_points(s, 5), "héll…");
  EXPECT_EQ(t::longueur(t::couper_avec_points(s, 5)), 5u);
  EXPECT_EQ(t::couper_avec_points(s, 0), "");
  // Une séquence invalide compte pour un caractère et n'est jamais coupée en deux.
  EXPECT_EQ(t::debut("a\xE2\x82" "bc", 2), "a\xE2\x82");
}

TEST(Texte, Bourrage) {
  // "é" takes two bytes but one character, so two spaces are added, not one.
  EXPECT_EQ(t::pad_droite("é", 3), "é  ");
  EXPECT_EQ(t::pad_gauche("é", 3, U'·'), "··é");
  EXPECT_EQ(t::pad_droite("trop long", 3), "trop long");
  // Partage du centrage : « ** ab * », « **ab* », « *abc** ».
  EXPECT_EQ(t::centrer(" ab ", 7, U'*'), "** ab *");
  // Three characters are missing in these cases. The odd one goes to the left when the total width
  // is odd (2 and 1 for width 5) and to the right when it is even (1 and 2 for width 6).
  EXPECT_EQ(t::centrer("ab", 5, U'*'), "**ab*");
  EXPECT_EQ(t::centrer("abc", 6, U'*'), "*abc**");
}

TEST(Texte, BlancsUnicode) {
  for (char32_t cp : {0x09, 0x0D, 0x1C, 0x1F, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029,
                      0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(t::est_blanc(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // Zero-width space, byte order mark and U+180E are invisible but are not blanks, so trimming
  // must leave them in place.
  for (char32_t cp : {0x08, 0x21, 0x200B, 0xFEFF, 0x180E}) {
    EXPECT_FALSE(t::est_blanc(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  EXPECT_EQ(t::trim("\u3000\t é x \u00A0\n"), "é x");
  EXPECT_EQ(t::trim("\uFEFFa "), "\uFEFFa");
  EXPECT_EQ(t::trim_gauche("  a  "), "a  ");
  EXPECT_EQ(t::trim_droite("  a \u2029"), "  a");
  EXPECT_EQ(t::trim(" \u2003 "), "");
  // The second argument is a set of characters to remove at the ends; the inner dash stays.
  EXPECT_EQ(t::trim_jeu("--a-b--", "-"), "a-b");
  EXPECT_TRUE(t::est_blanc_seul(""));
  EXPECT_TRUE(t::est_blanc_seul(" \u00A0\n"));
  EXPECT_FALSE(t::est_blanc_seul(" \uFEFF"));
}

TEST(Texte, FinsDeLigne) {
  using V = std::vector<std::string>;
  struct Cas {
    std::string entree;
    V lignes;
    V avec_fins;
  };
  // An ending closes a line without opening another, so "\n" gives one empty line and the empty
  // text none. CR LF is a single ending: "\r\r\n" is a lone CR followed by a CR LF.
  const Cas cas[] = {
      {"", {}, {}},
      {"\n", {""}, {"\n"}},
      {"a\r\nb\rc\n", {"a", "b", "c"}, {"a\r\n", "b\r", "c\n"}},
      {"a\n\nb\n", {"a", "", "b"}, {"a\n", "\n", "b\n"}},
      {"a\vb\fc\x1c" "d\x1d" "e\x1e" "f", {"a", "b", "c", "d", "e", "f"},
       {"a\v", "b\f", "c\x1c", "d\x1d", "e\x1e", "f"}},
      {"a\u0085b\u2028c\u2029", {"a", "b", "c"}, {"a\u0085", "b\u2028", "c\u2029"}},
      {"a\x1f" "b", {"a\x1f" "b"}, {"a\x1f" "b"}},  // 0x1F n'est pas une fin de ligne
      {"\r\r\n", {"", ""}, {"\r", "\r\n"}},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(t::lignes(c.entree), c.lignes) << c.entree;
    EXPECT_EQ(t::lignes_avec_fins(c.entree), c.avec_fins) << c.entree;
    const auto vues = t::lignes_vues(c.entree);
    EXPECT_EQ(V(vues.begin(), vues.end()), c.lignes) << c.entree;
    V parcourues;
    // The loop has no step of its own: ligne_suivante must move i past the line and its ending, or
    // the loop would never finish.
    for (std::size_t i = 0; i < c.entree.size();) parcourues.emplace_back(t::ligne_suivante(c.entree, i));
    EXPECT_EQ(parcourues, c.lignes) << c.entree;
  }
  for (char32_t cp : {0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x85, 0x2028, 0x2029}) {
    EXPECT_TRUE(t::est_fin_de_ligne(cp));
  }
  // 0x1F and the tab are blanks for est_blanc, yet they do not end a line.
  EXPECT_FALSE(t::est_fin_de_ligne(0x1F));
  EXPECT_FALSE(t::est_fin_de_ligne(0x09));
}

TEST(Texte, DecoupesEtRemplacements) {
  using V = std::vector<std::string>;
  EXPECT_EQ(t::decouper("a,,b", ","), (V{"a", "", "b"}));
  // Splitting the empty text gives one empty piece, whereas mots drops empty pieces and may return
  // none.
  EXPECT_EQ(t::decouper("", ","), (V{""}));
  EXPECT_EQ(t::decouper("a::b", "::"), (V{"a", "b"}));
  // An empty separator cuts nothing and returns the text whole.
  EXPECT_EQ(t::decouper("ab", ""), (V{"ab"}));
  EXPECT_EQ(t::mots("  ls\u00A0 -la\t\u3000x "), (V{"ls", "-la", "x"}));
  EXPECT_EQ(t::mots(" \n "), V{});
  EXPECT_EQ(t::joindre({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(t::joindre({}, ", "), "");
  EXPECT_EQ(t::remplacer_tout("aXbXc", "X", "--"), "a--b--c");
  // Matches do not overlap: the first two letters become "b", the search resumes after them and
  // the remaining "a" is kept.
  EXPECT_EQ(t::remplacer_tout("aaa", "aa", "b"), "ba");
  // An empty pattern inserts the replacement around each character, never between the two bytes of
  // "é".
  EXPECT_EQ(t::remplacer_tout("é", "", "-"), "-é-");
}

TEST(Texte, CasseEtLargeur) {
  EXPECT_EQ(t::minuscules("ÉCOLE Straße ÀÇ"), "école straße àç");
  // Changing case can change the length: İ becomes i plus a combining dot, and ß becomes SS in
  // capitals. A buffer sized on the input would be too short.
  EXPECT_EQ(t::minuscules("\u0130"), "i\u0307");
  EXPECT_EQ(t::majuscules("école straße"), "ÉCOLE STRASSE");
  EXPECT_EQ(t::minuscules("A\xFF"), "a\uFFFD");
  EXPECT_EQ(t::largeur("abc"), 3u);
  // Width counts terminal columns, not characters: each of these two characters takes two.
  EXPECT_EQ(t::largeur("日本"), 4u);
  EXPECT_EQ(t::largeur("e\u0301"), 1u);  // marque combinante : zéro colonne
  EXPECT_EQ(t::largeur("\x1b"), 1u);     // caractère de contrôle : une colonne
}

TEST(Texte, FormeTexteDesValeurs) {
  struct Cas {
    Json valeur;
    std::string texte;
    std::string comme;
  };
  // The two forms part ways on null and on arrays: texte_de writes None and a quoted list, while
  // comme_texte writes nothing for null and joins elements with commas, nested arrays included.
  // Objects come out the same in both.
  const Cas cas[] = {
      {"abc", "abc", "abc"},
      {"", "", ""},
      {42, "42", "42"},
      {-7, "-7", "-7"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615", "18446744073709551615"},
      {true, "True", "True"},
      {false, "False", "False"},
      {nullptr, "None", ""},
      {1.0, "1.0", "1.0"},
      {1e-05, "1e-05", "1e-05"},
      {Json::array({"a", 1, nullptr}), "['a', 1, None]", "a,1,"},
      {Json::array({Json::array({"a", "b"}), "c"}), "[['a', 'b'], 'c']", "a,b,c"},
      {Json::array(), "[]", ""},
      {Json{{"k", nullptr}, {"l", Json::array({1.5, true})}}, "{'k': None, 'l': [1.5, True]}",
       "{'k': None, 'l': [1.5, True]}"},
      {Json{{"l'a", "x\"y"}}, "{\"l'a\": 'x\"y'}", "{\"l'a\": 'x\"y'}"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(t::texte_de(c.valeur), c.texte) << c.valeur.dump();
    EXPECT_EQ(t::comme_texte(c.valeur), c.comme) << c.valeur.dump();
  }
}

TEST(Texte, ReprDesTextes) {
  struct Cas {
    std::string entree;
    std::string attendu;
  };
  // Single quotes are the default; double ones are used when the text contains an apostrophe but
  // no double quote. With both present, single quotes return and the apostrophe is escaped. The
  // row starting with a zero byte gives its length, as the string would otherwise stop at that
  // byte.
  const Cas cas[] = {
      {"abc", "'abc'"},
      {"l'a", "\"l'a\""},
      {"a\"b'c", "'a\"b\\'c'"},
      {"a\\b", "'a\\\\b'"},
      {"\t\n\r", "'\\t\\n\\r'"},
      {std::string("\x00\x7f", 2), "'\\x00\\x7f'"},
      {"\u0085\u00A0\u200B\U000E0001é", "'\\x85\\xa0\\u200b\\U000e0001é'"},
      {"日本 ok", "'日本 ok'"},
      {"\xFF", "'\uFFFD'"},
  };
  for (const auto& c : cas) EXPECT_EQ(t::repr(c.entree), c.attendu) << c.entree;
}

TEST(Texte, FlottantAuPlusCourt) {
  struct Cas {
    double d;
    const char* attendu;
  };
  // The text has just enough digits to read back the same double, and a whole number keeps ".0".
  // Positional notation still serves for 0.0001 and for 1234567890123456.0, while 1e-05 and 1e16
  // take an exponent.
  const Cas cas[] = {
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e16, "1e+16"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e22, "1e+22"},
      {1.5e300, "1.5e+300"},
      {0.0001, "0.0001"},
      {1e-05, "1e-05"},
      {2.5e-05, "2.5e-05"},
      {5e-324, "5e-324"},
      {123456789.123, "123456789.123"},
      {100.0, "100.0"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  // Comparing texts rather than numbers lets NaN be tested, though it never equals itself, and
  // tells -0.0 from 0.0.
  for (const auto& c : cas) EXPECT_EQ(t::flottant(c.d), c.attendu);
}

TEST(Texte, AssainirRendLesControlesVisibles) {
  struct Cas {
    std::string entree;
    std::string attendu;
  };
  // Caret notation flips bit 0x40 of the code: ESC, 0x1B, becomes 0x5B, "[", and 0x7F becomes
  // 0x3F, "?". Tab and line feed pass unchanged, and U+009B, which can open a control sequence by
  // itself, is written as an escape.
  const Cas cas[] = {
      {"ok\tvu\n", "ok\tvu\n"},
      {"\x1b[31mrouge", "^[[31mrouge"},
      {"a\rb", "a^Mb"},
      {std::string("\x00\x01\x7f", 3), "^@^A^?"},
      {"\u009b2J", "\\u009b2J"},
      {"\xC2", "\uFFFD"},  // octet isolé : jamais transmis brut
      {"\x9b", "\uFFFD"},
      {"été", "été"},
  };
  for (const auto& c : cas) EXPECT_EQ(t::assainir(c.entree), c.attendu);
}

// Un flux coupé n'importe où rend ce que rend le texte entier (CR LF devenu LF) : aucune suite UTF-8 ni
// aucun CR LF coupé entre deux morceaux ne devient un caractère de remplacement ou un ^M.
TEST(Texte, AssainirUnFluxCommeLeTexteEntier) {
  // The final CR has no LF after it, so it must come out as ^M, and that can be decided only when
  // the stream is closed.
  const std::string texte = "l1\r\né👨‍👩‍👧\x1b]0;t\x07 中\r\nfin\r";
  const std::string attendu = "l1\né👨‍👩‍👧^[]0;t^G 中\nfin^M";
  // Size 1 cuts inside every multi-byte sequence and every CR LF; 64 exceeds the 40 bytes of the
  // text and passes it in one piece.
  for (std::size_t taille : {1u, 2u, 3u, 5u, 7u, 64u}) {
    t::AssainisseurFlux flux;
    std::string rendu;
    for (std::size_t i = 0; i < texte.size(); i += taille) rendu += flux.ajouter(std::string_view(texte).substr(i, taille));
    // Whatever was held back while waiting for the next piece comes out here; without this call
    // the end of the text could be lost.
    rendu += flux.finir();
    EXPECT_EQ(rendu, attendu) << taille;
  }
}

TEST(Texte, LettresEtChiffresUnicode) {
  // Superscripts, Roman numerals and Arabic-Indic digits count as alphanumeric. The underscore
  // does not, unlike \w in regular expressions.
  for (char32_t cp : {U'a', U'Z', U'0', U'é', U'ß', U'Ж', U'中', U'²', U'Ⅻ', U'٣'}) EXPECT_TRUE(t::est_alphanumerique(cp)) << static_cast<unsigned>(cp);
  for (char32_t cp : {U'_', U'-', U'.', U' ', U'=', U'\u00a0', U'\ufeff', U'€', U'\t'})
    EXPECT_FALSE(t::est_alphanumerique(cp)) << static_cast<unsigned>(cp);
}

TEST(Texte, IgnorablesParDefaut) {
  // Invisibles que `imprimable` laisse passer (remplissages hangeul, sélecteurs de variante…), et ceux
  // qu'il refuse déjà (formats) ; ni les lettres, ni les espaces, ni les combinants visibles.
  for (char32_t cp : {0x034FU, 0x115FU, 0x1160U, 0x17B4U, 0x17B5U, 0x180BU, 0x180FU, 0x3164U, 0xFFA0U, 0xFE00U, 0xFE0FU,
                      0xE0100U, 0xE01EFU, 0x200BU, 0x00ADU, 0xE0001U})
    EXPECT_TRUE(t::ignorable(cp)) << std::hex << static_cast<unsigned>(cp);
  // U+1100 is a visible hangul letter from the same block as the fillers U+115F and U+1160, so the
  // whole block cannot be treated as ignorable.
  for (char32_t cp : {U'a', U' ', U'é', U'\u0301', U'\u3000', U'\u1100', U'\u2713', t::point_invalide})
    EXPECT_FALSE(t::ignorable(cp)) << std::hex << static_cast<unsigned>(cp);
}

TEST(Texte, TrimSansCopie) {
  // The view must match the copying version even when the end of the text is malformed. In
  // "x\xf0\xe2\x80\x80" the last three bytes are the blank U+2000, to be removed without taking
  // the stray F0 for the start of a four-byte sequence.
  for (const std::string s : {"", "  ", " a b ", "\u3000x\u00a0", "\ufeffy ", "\t\n z\r\n", "\xff  ", "a\xe2\x80\x80",
                               "a\x80\xe2\x80\x80 ", "\xe2\x80", "x\xf0\xe2\x80\x80", "\xc2\x85", "é\u2029"})
    EXPECT_EQ(std::string(t::trim_vue(s)), t::trim(s)) << s;
}
