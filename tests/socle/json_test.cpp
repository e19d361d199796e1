#include "socle/json.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

#include "socle/texte.hpp"

namespace j = velmora::json;
using Json = velmora::json::Valeur;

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

namespace {
// Le texte joint des morceaux rendus par la mémoire.
std::string joindre(const std::vector<std::string_view>& vues) {
  std::string joint;
  for (const auto v : vues) joint += v;
  return joint;
}
std::string ecrire(j::MemoireElements& m, const Json& t, std::vector<std::uint64_t> ids) {
  std::vector<std::string_view> vues{"<"};
  std::vector<j::MemoireElements::Texte> textes;
  m.ecrire(t, ids, vues, textes);
  return joindre(vues);
}
}  // namespace

// La mémoire des éléments rend le texte de dumps ; un élément se reconnaît à son identité seule (même
// contenu sous une identité neuve : réécrit ; identité connue : texte gardé resservi) ; une valeur qui
// n'est pas un tableau, des identités qui ne correspondent pas ou la forme indentée s'écrivent d'un bloc.
TEST(Json, MemoireDesElements) {
  for (const auto& o : {j::Options{}, j::Options{.ensure_ascii = true}}) {
    j::MemoireElements m(o);
    Json t = Json::array({exemple(), Json{{"role", "user"}, {"content", "é\n"}}, 1.0});
    EXPECT_EQ(ecrire(m, t, {1, 2, 3}), "<" + j::dumps(t, o));
    const Json sans_milieu = Json::array({t[0], t[2]});
    EXPECT_EQ(ecrire(m, sans_milieu, {1, 3}), "<" + j::dumps(sans_milieu, o));
    // Ordre changé, éléments retirés et ajoutés : chacun retrouvé par son identité.
    const Json t2 = Json::array({t[2], Json{{"n", -0.0}}, t[0]});
    EXPECT_EQ(ecrire(m, t2, {3, 4, 1}), "<" + j::dumps(t2, o));
    // Une identité connue sert son texte gardé, sans relire l'élément.
    EXPECT_EQ(ecrire(m, Json::array({"autre"}), {2}), "<[" + j::dumps(t[1], o) + "]");
    EXPECT_EQ(ecrire(m, Json::array(), {}), "<[]");
    for (const Json& v : {Json{{"pas", "un tableau"}}, Json::array({1, 2})})
      EXPECT_EQ(ecrire(m, v, {1}), "<" + j::dumps(v, o));
  }
  j::MemoireElements indentee({.indent = 1});
  const Json t = Json::array({exemple()});
  EXPECT_EQ(ecrire(indentee, t, {1}), "<" + j::dumps(t, {.indent = 1}));
  EXPECT_EQ(ecrire(indentee, Json::array({2}), {1}), "<[\n 2\n]");
}

// Un élément qui n'a servi à aucun des derniers appels est oublié ; les textes rendus vivent tant que
// l'appelant les garde, même oubliés de la mémoire.
TEST(Json, MemoireDesElementsOublie) {
  j::MemoireElements m({}, 2);
  std::vector<std::string_view> vues;
  std::vector<j::MemoireElements::Texte> gardes;
  m.ecrire(Json::array({"a", "é"}), std::vector<std::uint64_t>{1, 3}, vues, gardes);
  ecrire(m, Json::array({"b"}), {2});
  EXPECT_EQ(ecrire(m, Json::array({"x"}), {1}), "<[\"a\"]");  // servi au dernier appel sur deux
  ecrire(m, Json::array({"b"}), {2});
  ecrire(m, Json::array({"b"}), {2});
  EXPECT_EQ(ecrire(m, Json::array({"x"}), {1}), "<[\"x\"]");
  EXPECT_EQ(joindre(vues), "[\"a\", \"é\"]");
}

// Plusieurs fils qui écrivent à la fois des tableaux aux éléments en partie communs ont chacun le texte
// exact de leur tableau.
TEST(Json, MemoireDesElementsEntreFils) {
  j::MemoireElements m;
  std::vector<Json> elements;
  for (int i = 0; i < 64; ++i) elements.push_back(Json{{"n", i}, {"texte", std::string(200 + i, 'a' + i % 26)}});
  std::vector<std::thread> fils;
  std::atomic<int> fautes{0};
  for (int f = 0; f < 4; ++f) {
    fils.emplace_back([&, f] {
      for (int tour = 0; tour < 50; ++tour) {
        Json t = Json::array();
        std::vector<std::uint64_t> ids;
        for (int i = (f + tour) % 8; i < 64; i += 1 + f) {
          t.push_back(elements[i]);
          ids.push_back(static_cast<std::uint64_t>(i));
        }
        if (ecrire(m, t, ids) != "<" + j::dumps(t)) ++fautes;
      }
    });
  }
  for (auto& f : fils) f.join();
  EXPECT_EQ(fautes.load(), 0);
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

// `lire` rend ce que rend `parse` et dit pourquoi il refuse : un texte bien formé mais trop imbriqué se
// distingue de tout autre refus, même quand il commence comme un tableau ou qu'il est très profond.
TEST(Json, LectureDitPourquoiElleRefuse) {
  const auto profond = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  struct Cas {
    std::string texte;
    std::optional<j::Refus> refus;  // absent : lisible
  };
  const Cas cas[] = {
      {"{\"a\": [1, \"é\"], \"b\": null}", std::nullopt},
      {profond(1000), std::nullopt},
      {profond(1001), j::Refus::trop_profond},
      {"{\"id\": 3, \"r\": " + profond(100000) + "}", j::Refus::trop_profond},
      {"[INFO] démarrage", j::Refus::illisible},
      {"garbage line not json", j::Refus::illisible},
      {"", j::Refus::illisible},
      {std::string(5000, '['), j::Refus::illisible},
      {profond(1001) + " reste", j::Refus::illisible},
      {std::string(1001, '[') + "\"a\xFF\"" + std::string(1001, ']'), j::Refus::illisible},
  };
  for (const auto& c : cas) {
    j::Refus refus = c.refus ? j::Refus::illisible : j::Refus::trop_profond;
    const auto v = j::lire(c.texte, &refus);
    const auto attendu = j::parse(c.texte);
    ASSERT_EQ(v.has_value(), attendu.has_value()) << c.texte.substr(0, 40);
    if (v) EXPECT_EQ(*v, *attendu);
    if (c.refus) EXPECT_EQ(refus, *c.refus) << c.texte.substr(0, 40);
  }
}

// Les membres de premier niveau se lisent à toute profondeur ; un membre structuré devient vide de sa
// sorte ; un tableau au sommet ou un texte mal formé ne donne rien.
TEST(Json, PremierNiveauATouteProfondeur) {
  const std::string profond = std::string(100000, '[') + std::string(100000, ']');
  const auto v = j::premier_niveau("{\"jsonrpc\": \"2.0\", \"result\": {\"c\": " + profond +
                                   "}, \"id\": 7, \"l\": " + profond + ", \"n\": null}");
  ASSERT_TRUE(v);
  EXPECT_EQ(j::dumps(*v), "{\"jsonrpc\": \"2.0\", \"result\": {}, \"id\": 7, \"l\": [], \"n\": null}");
  EXPECT_FALSE(j::premier_niveau(profond));
  EXPECT_FALSE(j::premier_niveau("{\"id\": 7, " + profond + "}"));
  EXPECT_FALSE(j::premier_niveau("\"texte\""));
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
