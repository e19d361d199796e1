#include "socle/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "socle/texte.hpp"

namespace j = velmora::json;
using Json = nlohmann::ordered_json;

namespace {

Json exemple() {
  return Json{{"b", Json::array({1, 2.5, nullptr, true})},
              {"a", Json{{"é", "x\u2028\U0001F600"}, {"z", Json::array()}}},
              {"c", Json::object()}};
}

}  // namespace

TEST(Json, FormesDuSysteme) {
  struct Cas {
    j::Options o;
    std::string attendu;
  };
  const Cas cas[] = {
      {{}, "{\"b\": [1, 2.5, null, true], \"a\": {\"é\": \"x\u2028\U0001F600\", \"z\": []}, \"c\": {}}"},
      {{.ensure_ascii = true, .sort_keys = true},
       "{\"a\": {\"z\": [], \"\\u00e9\": \"x\\u2028\\ud83d\\ude00\"}, \"b\": [1, 2.5, null, true], \"c\": {}}"},
      {{.indent = 2},
       "{\n  \"b\": [\n    1,\n    2.5,\n    null,\n    true\n  ],\n  \"a\": {\n    \"é\": \"x\u2028\U0001F600\",\n"
       "    \"z\": []\n  },\n  \"c\": {}\n}"},
      {{.indent = 0},
       "{\n\"b\": [\n1,\n2.5,\nnull,\ntrue\n],\n\"a\": {\n\"é\": \"x\u2028\U0001F600\",\n\"z\": []\n},\n\"c\": {}\n}"},
  };
  for (const auto& c : cas) {
    const std::string texte = j::dumps(exemple(), c.o);
    EXPECT_EQ(texte, c.attendu);
    EXPECT_EQ(j::taille_dumps(exemple(), c.o), velmora::texte::longueur(texte));
    std::string ajoute = "préfixe";
    j::dumps_dans(ajoute, exemple(), c.o);
    EXPECT_EQ(ajoute, "préfixe" + c.attendu);
  }
}

TEST(Json, ChainesEtScalaires) {
  struct Cas {
    Json v;
    std::string garde;   // non-ASCII gardé
    std::string ascii;   // ensure_ascii
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Cas cas[] = {
      {std::string("\x00\x1f\b\f\n\r\t\"\\/", 10), "\"\\u0000\\u001f\\b\\f\\n\\r\\t\\\"\\\\/\"",
       "\"\\u0000\\u001f\\b\\f\\n\\r\\t\\\"\\\\/\""},
      {"\x7f", "\"\x7f\"", "\"\\u007f\""},
      {"a\xFF" "b\xE2\x82", "\"a\uFFFDb\uFFFD\"", "\"a\\ufffdb\\ufffd\""},  // UTF-8 invalide remplacé
      {"\uFFFD", "\"\uFFFD\"", "\"\\ufffd\""},
      {"une phrase assez longue, sans rien à échapper sauf ici \"", "\"une phrase assez longue, sans rien à échapper sauf ici \\\"\"",
       "\"une phrase assez longue, sans rien \\u00e0 \\u00e9chapper sauf ici \\\"\""},
      {-12, "-12", "-12"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615", "18446744073709551615"},
      {1.0, "1.0", "1.0"},
      {1e-05, "1e-05", "1e-05"},
      {1e16, "1e+16", "1e+16"},
      {inf, "Infinity", "Infinity"},
      {-inf, "-Infinity", "-Infinity"},
      {std::nan(""), "NaN", "NaN"},
      {false, "false", "false"},
      {nullptr, "null", "null"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(j::dumps(c.v), c.garde);
    EXPECT_EQ(j::dumps(c.v, {.ensure_ascii = true}), c.ascii);
    EXPECT_EQ(j::taille_dumps(c.v), velmora::texte::longueur(c.garde));
    EXPECT_EQ(j::taille_dumps(c.v, {.ensure_ascii = true}), c.ascii.size());
  }
}

TEST(Json, TailleDunGrosHistorique) {
  Json historique = Json::array();
  for (int k = 0; k < 300; ++k) {
    historique.push_back(Json{{"role", k % 2 ? "assistant" : "user"},
                              {"content", "Réponse n°" + std::to_string(k) + " — « ok » \t\"x\"\n日本\U0001F600 " +
                                              std::string(k, 'a')}});
  }
  for (const auto& o : {j::Options{}, j::Options{.ensure_ascii = true}, j::Options{.indent = 2}}) {
    EXPECT_EQ(j::taille_dumps(historique, o), velmora::texte::longueur(j::dumps(historique, o)));
  }
}

// La mémoire d'un tableau réécrit sans cesse rend toujours le texte de dumps, même quand un élément change
// sans changer pour ==, quand l'ordre des clés change ou quand le tableau raccourcit.
TEST(Json, MemoireDUnTableauReecrit) {
  for (const auto& o : {j::Options{}, j::Options{.ensure_ascii = true}, j::Options{.indent = 1}}) {
    j::MemoireTableau memoire(o);
    Json t = Json::array({exemple(), Json{{"role", "user"}, {"content", "é\n"}}});
    std::vector<std::function<void()>> changements = {
        [&] { t.push_back(Json{{"n", 1}}); },
        [&] { t[2]["n"] = 1.0; },              // 1 == 1.0, mais « 1.0 » s'écrit autrement
        [&] { t[2]["n"] = -0.0; },
        [&] { t[2]["n"] = 0.0; },
        [&] { t[2]["n"] = 1u; },
        [&] { t[1] = Json{{"content", "é\n"}, {"role", "user"}}; },  // mêmes clés, autre ordre
        [&] { t[0]["b"][0] = false; },
        [&] { t.erase(t.begin()); },
        [&] { t = Json::array(); },
        [&] { t.push_back("x"); },
        [&] { t = Json{{"pas", "un tableau"}}; },
    };
    // Morceaux relus pendant l'envoi : le texte joint est exact si et seulement si tous les éléments à
    // relire sont intacts.
    auto optimiste = [&](std::size_t k) {
      std::vector<std::string_view> morceaux;
      std::vector<std::ptrdiff_t> a_relire;
      std::string secours;
      const auto prise = memoire.morceaux_a_relire(morceaux, a_relire, secours, t);
      EXPECT_EQ(a_relire.size(), morceaux.size());
      std::string joint;
      bool intacts = true;
      for (std::size_t m = 0; m < morceaux.size() && m < a_relire.size(); ++m) {
        if (a_relire[m] >= 0) intacts = intacts && memoire.intact(t, static_cast<std::size_t>(a_relire[m]));
        joint += morceaux[m];
      }
      EXPECT_EQ(intacts, joint == j::dumps(t, o)) << k;
      return intacts;
    };
    auto complet = [&](std::size_t k) {
      std::vector<std::string_view> morceaux{"préfixe "};
      std::string secours;
      const auto prise = memoire.morceaux(morceaux, secours, t);
      std::string joint;
      for (const auto m : morceaux) joint += m;
      EXPECT_EQ(joint, "préfixe " + j::dumps(t, o)) << k;
    };
    complet(0);
    for (std::size_t k = 0; k < changements.size(); ++k) {
      changements[k]();
      optimiste(k);
      complet(k);
      complet(k);
      EXPECT_TRUE(optimiste(k)) << k;
    }
  }
}

TEST(Json, FichierDeReglages) {
  const Json v{{"run_mode", "auto"}, {"nom", "é"}};
  EXPECT_EQ(j::reglages(v), "{\n  \"run_mode\": \"auto\",\n  \"nom\": \"é\"\n}\n");
  EXPECT_EQ(j::reglages(Json::object()), "{}\n");
}

TEST(Json, LectureQuiNeLeveJamais) {
  struct Cas {
    std::string texte;
    bool lisible;
  };
  const Cas cas[] = {
      {"{\"a\": [1, 2.5, \"é\"], \"b\": null}", true},
      {"  \"texte\"  ", true},
      {"null", true},
      {"", false},
      {"{", false},
      {"{\"a\": 1} reste", false},
      {"[1, 2,]", false},
      {"{'a': 1}", false},
      {"\"a\xFF\"", false},
      {std::string(5000, '['), false},
      {std::string(200, '[') + std::string(200, ']'), true},
  };
  for (const auto& c : cas) {
    std::string erreur;
    const auto v = j::parse(c.texte, &erreur);
    EXPECT_EQ(v.has_value(), c.lisible) << c.texte.substr(0, 40);
    EXPECT_EQ(erreur.empty(), c.lisible) << erreur;
    EXPECT_EQ(j::parse(c.texte).has_value(), c.lisible);
  }
  std::string erreur;
  j::parse("{\"a\": }", &erreur);
  EXPECT_EQ(erreur.find("[json.exception"), std::string::npos) << erreur;
  EXPECT_NE(erreur.find("syntax error"), std::string::npos) << erreur;
}

TEST(Json, LectureGardeLOrdreEtLaDerniereValeur) {
  const auto v = j::parse("{\"z\": 1, \"a\": 2, \"z\": 3}");
  ASSERT_TRUE(v);
  EXPECT_EQ(j::dumps(*v), "{\"z\": 3, \"a\": 2}");
}

TEST(Json, LectureDUneChaineSeuleCommeParse) {
  // Chaque littéral : `lire_chaine` rend ce que `parse` lit, ou échoue quand `parse` échoue.
  const std::string cas[] = {
      R"("simple")",          R"("")",
      R"("a\"b\\c\/d")",      R"("\b\f\n\r\t")",
      R"("\u00e9\u20AC")",    R"("\ud83d\ude00")",
      R"("\u0000x")",         "\"déjà 中\"",
      R"("\ud83d")",          R"("\ude00")",
      R"("\ud83dx")",         R"("\x")",
      R"("\u12g4")",          "\"ligne\nbrute\"",
      "\"octet \xff\"",       R"("ouverte)",
      R"("fin\)",             "\"tab\tbrute\"",
  };
  for (const std::string& c : cas) {
    std::size_t i = 0;
    std::string lu;
    const bool ok = j::lire_chaine(c, i, lu);
    const auto v = j::parse(c);
    ASSERT_EQ(ok, v.has_value()) << c;
    if (ok) {
      EXPECT_EQ(lu, v->get<std::string>()) << c;
      EXPECT_EQ(i, c.size()) << c;
    }
  }
  // Lecture au milieu d'un texte : `i` s'arrête après le guillemet fermant.
  const std::string t = R"({"content": "a\nb", "x": 1})";
  std::size_t i = 12;
  std::string lu;
  ASSERT_TRUE(j::lire_chaine(t, i, lu));
  EXPECT_EQ(lu, "a\nb");
  EXPECT_EQ(t.substr(i), ", \"x\": 1}");
}
