/*
 * Writes small files in a temporary folder, runs grep_paths on them and compares matches, context
 * lines, counts and the truncated flag with fixed values. Where only the place of a match matters,
 * touches reduces the result to path:line strings. The last test has no fixed list: it applies the
 * compiled expression to the lines one by one and requires the file search to find the same ones.
 */
#include "filesystem/operations/chercher.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "filesystem/sans_privileges.hpp"
#include "outils/fixtures.hpp"
#include "socle/json.hpp"
#include "socle/regex.hpp"

namespace fs = std::filesystem;
using velmora::chercher::ArgsChercher;
using velmora::chercher::grep_paths;
using velmora::chercher::Valeur;
using velmora::test::EspaceTemp;

namespace {

// « chemin relatif:ligne » de chaque correspondance, dans l'ordre rendu.
std::vector<std::string> touches(const Valeur& r, const fs::path& racine) {
  // Result paths are canonical, so racine must be too; with a base reached through a symbolic
  // link, the relative paths would start with "..".
  std::vector<std::string> v;
  for (const auto& m : r["matches"])
    v.push_back(fs::path(m["path"].get<std::string>()).lexically_relative(racine).native() + ":" +
                std::to_string(m["line"].get<int>()));
  return v;
}

// The text ends with a line feed, yet it counts as 10 lines, not 11: no empty last line appears in
// the contexts.
std::string dix_lignes() {
  std::string t;
  for (int i = 1; i <= 10; ++i) t += "ligne " + std::to_string(i) + "\n";
  return t;
}

}  // namespace

TEST(Chercher, Refus) {
  EspaceTemp e;
  const std::string b = e.canonique().native();
  // This call and the next carry two faults each and so fix the order of the checks: the pattern
  // first, then the root, and the expression last.
  EXPECT_EQ(grep_paths({.root = "absent", .pattern = "", .base = e.racine()}), (Valeur{{"error", "pattern requis"}}));
  EXPECT_EQ(grep_paths({.root = "absent", .pattern = "(", .regex = true, .base = e.racine()}),
            (Valeur{{"error", "racine introuvable: " + b + "/absent"}}));
  const auto r = grep_paths({.pattern = "(", .regex = true, .base = e.racine()});
  ASSERT_TRUE(r.contains("error"));
  EXPECT_EQ(r.size(), 1u);
  // The detail after the prefix comes from the expression compiler, so the test asks only that
  // there is some.
  EXPECT_EQ(r["error"].get<std::string>().rfind("regex invalide: ", 0), 0u);
  EXPECT_GT(r["error"].get<std::string>().size(), std::string("regex invalide: ").size());
  // En texte simple, les caractères spéciaux sont cherchés tels quels.
  e.ecrire("a.txt", "f(x)\n");
  EXPECT_EQ(grep_paths({.pattern = "(", .base = e.racine()})["count"], 1);
}

TEST(Chercher, ResultatExact) {
  EspaceTemp e;
  e.ecrire("a.txt", dix_lignes());
  const std::string b = e.canonique().native();
  EXPECT_EQ(
      velmora::json::dumps(grep_paths({.pattern = "LIGNE 5", .base = e.racine()})),
      R"({"root": ")" + b + R"(", "pattern": "LIGNE 5", "count": 1, "truncated": false, "matches": [{"path": ")" + b +
          R"(/a.txt", "line": 5, "context": [{"line": 3, "text": "ligne 3"}, {"line": 4, "text": "ligne 4"}, )"
          R"({"line": 5, "text": "ligne 5"}, {"line": 6, "text": "ligne 6"}, {"line": 7, "text": "ligne 7"}]}]})");
}

TEST(Chercher, Contextes) {
  EspaceTemp e;
  e.ecrire("a.txt", dix_lignes());
  const auto lignes_ctx = [&](const std::string& motif, std::int64_t c) {
    std::vector<std::vector<int>> v;
    const auto r = grep_paths({.pattern = motif, .regex = true, .context_lines = c, .base = e.racine()});
    for (const auto& m : r["matches"]) {
      // The row is added before its lines are read, so a match without context still counts, as an
      // empty row. That is what tells {{}} for -1 apart from no match at all.
      v.emplace_back();
      for (const auto& l : m["context"]) v.back().push_back(l["line"]);
    }
    return v;
  };
  // The $ is needed because "ligne 1" is also found in "ligne 10".
  EXPECT_EQ(lignes_ctx("ligne 1$", 2), (std::vector<std::vector<int>>{{1, 2, 3}}));
  EXPECT_EQ(lignes_ctx("ligne 10", 2), (std::vector<std::vector<int>>{{8, 9, 10}}));
  EXPECT_EQ(lignes_ctx("ligne 5", 0), (std::vector<std::vector<int>>{{5}}));
  EXPECT_EQ(lignes_ctx("ligne 5", -1), (std::vector<std::vector<int>>{{}}));
  EXPECT_EQ(lignes_ctx("ligne [45]$", 2), (std::vector<std::vector<int>>{{2, 3, 4, 5, 6}, {3, 4, 5, 6, 7}}));
  EXPECT_EQ(lignes_ctx("ligne 5", 1000), (std::vector<std::vector<int>>{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}));
}

// Lignes touchées et contexte quelles que soient les fins de ligne, y compris quand une autre fin que LF
// n'apparaît qu'après les premières correspondances ou dans le contexte, et aux bords du fichier.
TEST(Chercher, LignesEtContexteSelonLesFins) {
  struct Cas {
    const char* contenu;
    std::string attendu;  // « ligne[contexte] » de chaque correspondance, lignes « n=texte »
  };
  // U+2028 and the form feed end a line just as LF does, and a final ending adds no empty line.
  // The sign © begins with the byte C2, as U+0085 does in UTF-8, and must stay ordinary text.
  const Cas cas[] = {
      {"a x\nb\nc x\r\nd\n", "1[1=a x|2=b] 3[2=b|3=c x|4=d]"},
      {"x\ny\xE2\x80\xA8z x\nw", "1[1=x|2=y] 3[2=y|3=z x|4=w]"},
      {"x\ny\nx", "1[1=x|2=y] 3[2=y|3=x]"},
      {"y\nx\n", "2[1=y|2=x]"},
      {"x\n\n\nx\n", "1[1=x|2=] 4[3=|4=x]"},
      {"x\ny x\nz\x0c", "1[1=x|2=y x] 2[1=x|2=y x|3=z]"},
      {"\xC2\xA9 x\nq\n", "1[1=\xC2\xA9 x|2=q]"},
  };
  for (const auto& c : cas) {
    EspaceTemp e;
    e.ecrire("f.txt", c.contenu);
    for (const bool regex : {false, true}) {
      std::string vu;
      const Valeur r = grep_paths({.pattern = "x", .regex = regex, .context_lines = 1, .base = e.racine()});
      for (const auto& m : r["matches"]) {
        vu += (vu.empty() ? "" : " ") + std::to_string(m["line"].get<int>()) + "[";
        // An opening bracket at the end of vu marks the first context line, which takes no
        // separator. This works as long as no text in the cases ends with "[".
        for (const auto& l : m["context"])
          vu += (vu.back() == '[' ? "" : "|") + std::to_string(l["line"].get<int>()) + "=" + l["text"].get<std::string>();
        vu += "]";
      }
      EXPECT_EQ(vu, c.attendu) << c.contenu << (regex ? " (regex)" : "");
    }
  }
}

TEST(Chercher, ModesEtFichiers) {
  EspaceTemp e;
  // The fifth line holds the word twice but yields one match, since matches are counted by line.
  e.ecrire("casse.txt", "error\nERROR\nError\nrien\nError et error\n");
  e.ecrire("crlf.txt", "un\r\ndeux\r\ntrois\r\n");
  e.ecrire("cr.txt", "un\rdeux\rtrois");
  // The literal is cut after \xFF because the b that follows would be read as one more hexadecimal
  // digit.
  e.ecrire("inv.txt",
           "a\xFF"
           "b\nzz\xFF\n");
  e.ecrire("unicode.txt", "ÉTÉ\nKELVIN \xE2\x84\xAA\nİstanbul\n");
  e.ecrire("binaire.dat", std::string("\0error", 6));
  e.ecrire("binaire.txt", std::string("\0error", 6));
  e.ecrire("tardif.dat", std::string(4096, 'a') + std::string("\0\nerror", 7));
  e.ecrire(".cache/error.txt", "error");
  e.ecrire("node_modules/m.js", "error");
  e.ecrire("blancs.txt", "a  b\n");
  const fs::path r = e.canonique();
  struct Cas {
    const char* nom;
    ArgsChercher args;
    std::vector<std::string> attendu;
  };
  // The Kelvin sign becomes a plain k in lower case, hence the match for "kelvin k". With
  // max_depth 0 nothing is found, although casse.txt lies directly in the root and holds the word.
  const Cas cas[] = {
      {"sans casse",
       {.pattern = "Error", .extensions = "txt"},
       {"binaire.txt:1", "casse.txt:1", "casse.txt:2", "casse.txt:3", "casse.txt:5"}},
      {"avec casse", {.pattern = "Error", .ignore_case = false, .extensions = "txt"}, {"casse.txt:3", "casse.txt:5"}},
      {"fichiers binaires", {.pattern = "error", .extensions = "dat"}, {"tardif.dat:2"}},
      {"fins CR LF", {.pattern = "trois", .extensions = "txt"}, {"cr.txt:3", "crlf.txt:3"}},
      {"UTF-8 invalide remplacé",
       {.pattern = "a\xEF\xBF\xBD"
                   "b",
        .ignore_case = false},
       {"inv.txt:1"}},
      {"UTF-8 invalide, sans casse", {.pattern = "ZZ"}, {"inv.txt:2"}},
      {"minuscules Unicode", {.pattern = "été"}, {"unicode.txt:1"}},
      {"signe Kelvin", {.pattern = "kelvin k"}, {"unicode.txt:2"}},
      {"motif de blancs", {.pattern = "  "}, {"blancs.txt:1"}},
      {"motif avec fin de ligne", {.pattern = "un\ndeux"}, {}},
      {"regex vide partout", {.pattern = "x*", .regex = true, .extensions = "txt", .max_results = 1000}, {}},
      {"regex sans casse Unicode", {.pattern = "^été$", .regex = true}, {"unicode.txt:1"}},
      {"profondeur", {.pattern = "error", .max_depth = 0}, {}},
  };
  for (auto c : cas) {
    c.args.base = e.racine();
    auto res = touches(grep_paths(c.args), r);
    // Sorting frees these cases from the order in which files are returned, so the expected lists
    // must be written in sorted order.
    std::sort(res.begin(), res.end());
    if (std::string(c.nom) == "regex vide partout") {
      // x* matches the empty string, so it touches all lines of the visible .txt files: 5 in
      // casse, 3 in crlf, 3 in cr, 2 in inv, 3 in unicode, 1 in binaire and 1 in blancs, 18 in
      // all. A new .txt file changes this number.
      EXPECT_EQ(res.size(), 18u) << c.nom;
    } else {
      EXPECT_EQ(res, c.attendu) << c.nom;
    }
  }
  // Une racine qui est un fichier : succès vide.
  const auto fichier = grep_paths({.root = "casse.txt", .pattern = "error", .base = e.racine()});
  EXPECT_EQ(fichier["count"], 0);
  EXPECT_EQ(fichier["truncated"], false);
}

TEST(Chercher, Plafond) {
  // The default cap is 80 matches. Reaching it exactly already sets truncated, even though nothing
  // was left out.
  for (const auto& [n, tronque] : {std::pair{79, false}, {80, true}, {81, true}}) {
    EspaceTemp e;
    for (int i = 0; i < n; ++i) e.ecrire("d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".txt", "x\nvoici\n");
    const auto r = grep_paths({.pattern = "VOICI", .base = e.racine()});
    EXPECT_EQ(r["count"], std::min(n, 80)) << n;
    EXPECT_EQ(r["truncated"], tronque) << n;
    // The whole value is compared, so setting fils to 1 must give the same matches in the same
    // order as the default.
    EXPECT_EQ(grep_paths({.pattern = "VOICI", .base = e.racine(), .fils = 1}), r) << n;
  }
  EspaceTemp e;
  std::string beaucoup;
  for (int i = 0; i < 200; ++i) beaucoup += "t\n";
  e.ecrire("a.txt", beaucoup);
  // A request for 100 shows that 80 is a default and not a ceiling; 0 is raised to 1.
  EXPECT_EQ(grep_paths({.pattern = "t", .max_results = 100, .base = e.racine()})["count"], 100);
  EXPECT_EQ(grep_paths({.pattern = "t", .max_results = 0, .base = e.racine()})["count"], 1);
}

TEST(Chercher, LimitesDesExpressions) {
  EspaceTemp e;
  // The "!" keeps $ from matching after the 40 letters, so (a+)+ has 2^39 ways to split the full
  // run before it can give up.
  e.ecrire("a.txt", std::string(40, 'a') + "!\nb\n");
  // Retour arrière catastrophique : la ligne atteint une limite et n'est pas retenue, la suivante l'est.
  const auto r = grep_paths({.pattern = "^(a+)+$|^b$", .regex = true, .context_lines = 0, .base = e.racine()});
  EXPECT_EQ(touches(r, e.canonique()), std::vector<std::string>{"a.txt:2"});
}

TEST(Chercher, RacineIllisible) {
  EspaceTemp e;
  e.ecrire("ferme/a.txt", "error");
  fs::permissions(e.racine(), fs::perms::all);
  fs::permissions(e.racine() / "ferme", fs::perms::none);
  // The callback reduces its checks to an exit code, 0 for success: an unreadable root must give
  // an empty result, not an error.
  const int code = velmora::test::sans_privileges([&] {
    const auto r = grep_paths({.root = "ferme", .pattern = "error", .base = e.racine()});
    return r["count"] == 0 && !r.contains("error") ? 0 : 1;
  });
  // Permissions come back before the check, so that ferme can be emptied again whatever the
  // outcome.
  fs::permissions(e.racine() / "ferme", fs::perms::all);
  EXPECT_EQ(code, 0);
}

TEST(Chercher, PrefiltreDesExpressionsSansEffet) {
  // Pour chaque expression et chaque ligne, la recherche dans un fichier rend exactement ce que donne
  // l'expression appliquée à la ligne seule : le littéral requis lu dans le motif n'écarte rien à tort.
  const char* motifs[] = {
      R"(\bstruct\s+\w+_t\b)",
      "colou?r",
      "ab*c",
      "a{0}bc",
      "a{0,2}bc",
      "x+yz",
      "(ab|cd)ef",
      "ab|cd",
      "[a-z]+_t",
      R"(\.h\b)",
      "foo.bar",
      "STRUCT",
      "kilo",
      "sel",
      "ﬁn",
      "é+t",
      R"(a\x41b)",
      "(?i)MiX",
      "^#define",
      "end$",
      R"(\Qa.b\E)",
      "a[]]b",
      "a{b",
      "x{2}y",
      "a{,3}b",
      R"(\éa)",
      "x{1,}y",
  };
  const char* lignes[] = {
      "struct foo_t x;",
      "color",
      "colour",
      "ac",
      "abbbc",
      "bc",
      "aabc",
      "xxyz",
      "yz",
      "abef",
      "cdef",
      "cd",
      "size_t",
      "stdio.h",
      "foo-bar",
      "ſtruct a_t",
      "\xE2\x84\xAAilo",
      "SEL",
      "ſel",
      "ﬁn",
      "ét",
      "aAb",
      "mix",
      "#define X",
      "the end",
      "a.b",
      "a]b",
      "a{b",
      "xxy",
      "STRUCT",
      "a{,3}b",
      "ab",
      "éa",
      "xy",
  };
  // All lines go into one file, so their index plus 1 is the line number, provided none contains a
  // line ending. There are 34 of them, below the default cap of 80, which would otherwise cut the
  // result short.
  EspaceTemp e;
  std::string contenu;
  for (const char* l : lignes) contenu += std::string(l) + "\n";
  e.ecrire("f.txt", contenu);
  for (const char* m : motifs) {
    // Ignoring case is the harder half: under Unicode folding ſ equals s and the Kelvin sign
    // equals k, so a plain byte search for "sel" would lose the line "ſel". Optional parts matter
    // in both modes: colou?r must keep "color", so the u cannot be required.
    for (const bool casse : {true, false}) {
      const auto re = velmora::Regex::compiler(m, {.insensible_casse = casse, .limites = true});
      ASSERT_TRUE(re.has_value()) << m;
      std::vector<std::string> attendu;
      for (std::size_t i = 0; i < std::size(lignes); ++i)
        if (re->trouve(lignes[i])) attendu.push_back("f.txt:" + std::to_string(i + 1));
      const auto r =
          grep_paths({.pattern = m, .regex = true, .ignore_case = casse, .context_lines = 0, .base = e.racine()});
      EXPECT_EQ(touches(r, e.canonique()), attendu) << m << (casse ? " sans casse" : " avec casse");
    }
  }
}
