/*
 * Pins down how compiled patterns behave on UTF-8 text: options, error messages, groups,
 * replacement, backtracking limits and copies. A pattern that fails to compile gives an empty
 * result plus an optional message, so tests that go on to match assert the result before
 * dereferencing it. Matching goes by characters while offsets are counted in bytes, hence the
 * accented and Japanese subjects.
 */
#include "socle/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "socle/texte.hpp"

using velmora::Regex;

namespace {

// Reduces each match to its byte range, so a whole list can be compared in one expectation.
std::vector<std::pair<std::size_t, std::size_t>> positions(const Regex& r, std::string_view sujet) {
  std::vector<std::pair<std::size_t, std::size_t>> p;
  for (const auto& m : r.toutes(sujet)) p.emplace_back(m.debut, m.fin);
  return p;
}

}  // namespace

TEST(Regex, OptionsEtUnicode) {
  struct Cas {
    const char* motif;
    Regex::Options o;
    std::string sujet;
    bool trouve;
  };
  // In "git add x" the letter before "dd" is a word character, so no boundary stands there. The
  // literal "a\xFF" "b" is in two pieces because b is a hex digit and would otherwise join the
  // escape.
  const Cas cas[] = {
      {R"(\bsudo\b)", {.insensible_casse = true}, "Sudo rm", true},
      {R"(\bsudo\b)", {}, "Sudo rm", false},
      {R"(\bdd\b)", {}, "git add x", false},
      {R"(\bdd\b)", {}, "dd if=x", true},
      {R"(^\w+$)", {}, "été_日本", true},      // lettres de toute écriture
      {R"(\bpytest\b)", {}, "épytest", false},  // « é » est une lettre : pas de frontière
      {R"(^\s+$)", {}, "\u00A0\u3000", true},
      {"ÉTÉ", {.insensible_casse = true}, "été", true},
      {"^b", {}, "a\nb", false},
      {"^b", {.multiligne = true}, "a\nb", true},
      {"a.b", {}, "a\nb", false},
      {"a.b", {.point_tout = true}, "a\nb", true},
      {"^.$", {}, "é", true},                   // un point prend un caractère, pas un octet
      {"b", {}, "a\xFF" "b", true},             // sujet en UTF-8 invalide : pas d'échec
      {"a.b", {}, "a\xFF" "b", false},          // la séquence invalide ne correspond à rien
  };
  for (const auto& c : cas) {
    std::string erreur;
    const auto r = Regex::compiler(c.motif, c.o, &erreur);
    ASSERT_TRUE(r) << c.motif << " : " << erreur;
    EXPECT_EQ(r->trouve(c.sujet), c.trouve) << c.motif << " / " << c.sujet;
  }
}

TEST(Regex, MotifsMalFormes) {
  struct Cas {
    std::string motif;
    std::string debut_message;
  };
  // Offsets in messages count characters: "é(" is three bytes long, yet its end is reported as
  // offset 2.
  const Cas cas[] = {
      {"(ab", "missing closing parenthesis at offset 3"},
      {"é(", "missing closing parenthesis at offset 2"},  // position en caractères
      {"[a-", "missing terminating ] for character class"},
      {"a{2,1}", "numbers out of order in {} quantifier"},
      {"*a", "quantifier does not follow a repeatable item at offset 0"},
      {"a\xFF", "UTF-8 error"},
  };
  for (const auto& c : cas) {
    std::string erreur;
    EXPECT_FALSE(Regex::compiler(c.motif, {}, &erreur)) << c.motif;
    // rfind with position 0 can match only at the start, which makes this a prefix test: whatever
    // follows the expected words is left free.
    EXPECT_EQ(erreur.rfind(c.debut_message, 0), 0u) << erreur;
    EXPECT_FALSE(Regex::compiler(c.motif));  // sans message demandé non plus
  }
}

TEST(Regex, GroupesEtPositions) {
  const auto r = Regex::compiler(R"((\w+)=(\d+)?(x)?)");
  ASSERT_TRUE(r);
  Regex::Correspondance m;
  const std::string sujet = "é clé=42";
  // The first "é" is followed by a space, not "=", so the search moves on and matches "clé=42"
  // from byte 3, which is character 2.
  ASSERT_EQ(r->chercher(sujet, 0, &m), Regex::Resultat::trouve);
  EXPECT_EQ(sujet.substr(m.debut, m.fin - m.debut), "clé=42");
  EXPECT_EQ(velmora::texte::longueur(std::string_view(sujet).substr(0, m.debut)), 2u);
  // Index 0 precedes the three captures, and the last group keeps its slot even though it took no
  // part in the match.
  ASSERT_EQ(m.groupes.size(), 4u);
  ASSERT_TRUE(m.groupes[1]);
  EXPECT_EQ(sujet.substr(m.groupes[1]->first, m.groupes[1]->second - m.groupes[1]->first), "clé");
  ASSERT_TRUE(m.groupes[2]);
  EXPECT_FALSE(m.groupes[3]);  // groupe non pris
  // The match ends at the end of the subject, where \w+ has nothing left to take. A start beyond
  // the end is answered the same way, not treated as an error.
  EXPECT_EQ(r->chercher(sujet, m.fin), Regex::Resultat::absent);
  EXPECT_EQ(r->chercher(sujet, sujet.size() + 5), Regex::Resultat::absent);
}

TEST(Regex, ToutesEtRemplacer) {
  const auto etoile = Regex::compiler("x*");
  ASSERT_TRUE(etoile);
  using P = std::vector<std::pair<std::size_t, std::size_t>>;
  // An empty match is tried at each position, even right after a non-empty one: x covers 1 to 2,
  // then an empty match follows at 2.
  EXPECT_EQ(positions(*etoile, "axb"), (P{{0, 0}, {1, 2}, {2, 2}, {3, 3}}));
  // Empty matches at 0 and 1, "x" at 2, then empty ones at 3 and 4: the double dash is the
  // replaced x followed by the empty match before d.
  EXPECT_EQ(etoile->remplacer("abxd", [](std::string_view, const Regex::Correspondance&) { return "-"; }),
            "-a-b--d-");
  const auto frontiere = Regex::compiler(R"(\b)");
  ASSERT_TRUE(frontiere);
  EXPECT_EQ(positions(*frontiere, "ab cd"), (P{{0, 0}, {2, 2}, {3, 3}, {5, 5}}));
  // Une correspondance vide avance d'un caractère entier, jamais au milieu d'une séquence UTF-8.
  const auto vide = Regex::compiler("");
  ASSERT_TRUE(vide);
  EXPECT_EQ(positions(*vide, "é"), (P{{0, 0}, {2, 2}}));
  const auto mot = Regex::compiler(R"(\w+)");
  ASSERT_TRUE(mot);
  EXPECT_EQ(mot->remplacer("été 日本", [](std::string_view s, const Regex::Correspondance& m) {
    std::string r(1, '<');
    r.append(s.substr(m.debut, m.fin - m.debut));
    r.push_back('>');
    return r;
  }),
            "<été> <日本>");
}

TEST(Regex, LimitesContreLeRetourArriereCatastrophique) {
  // Forty a's can be split into groups in 2^39 ways, and the final "!" makes each of them fail.
  const std::string sujet = std::string(40, 'a') + "!";
  const auto borne = Regex::compiler("^(a+)+$", {.limites = true});
  ASSERT_TRUE(borne);
  // Only chercher tells a search that was given up from a real absence; trouve and toutes turn it
  // into false and an empty list.
  EXPECT_EQ(borne->chercher(sujet), Regex::Resultat::limite);
  EXPECT_FALSE(borne->trouve(sujet));
  EXPECT_TRUE(borne->toutes(sujet).empty());
  // Avec limites, un motif ordinaire fonctionne comme sans.
  EXPECT_EQ(borne->chercher("aaaa"), Regex::Resultat::trouve);
}

TEST(Regex, CopiesPartagees) {
  auto r = Regex::compiler("b+");
  ASSERT_TRUE(r);
  // The copy must go on matching once the object it was taken from is gone.
  const Regex copie = *r;
  r.reset();
  EXPECT_TRUE(copie.trouve("abbc"));
  // A default-built object holds no pattern and finds nothing, unlike the compiled empty pattern,
  // which matches at every position.
  const Regex vide{};
  EXPECT_EQ(vide.chercher("x"), Regex::Resultat::absent);
  EXPECT_TRUE(vide.toutes("x").empty());
}
