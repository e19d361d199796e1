#include "socle/json_objet.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "socle/json.hpp"

namespace j = velmora::json;
using Json = velmora::json::Valeur;

namespace {

std::vector<std::string> cles(const Json& v) {
  std::vector<std::string> r;
  for (auto it = v.begin(); it != v.end(); ++it) r.push_back(it.key());
  return r;
}

// Clé qui compte les comparaisons faites sur elle : le travail d'une recherche, sans chronomètre.
struct CleComptee {
  std::string texte;
  static inline std::size_t comparaisons = 0;
  CleComptee(std::string_view t) : texte(t) {}  // NOLINT : conversion voulue, comme std::string
  operator std::string_view() const {           // NOLINT
    ++comparaisons;
    return texte;
  }
};

}  // namespace

// Des deux côtés du seuil où la table prend le relais : ordre d'insertion, recherche, remplacement,
// effacements (l'ordre des restants est gardé), copie et égalité sensible à l'ordre.
TEST(JsonObjet, OrdreEtRecherchesDesDeuxCotesDuSeuil) {
  for (const std::size_t n : {std::size_t{3}, j::Objet<std::string, int>::SEUIL_TABLE, std::size_t{40}, std::size_t{1000}}) {
    SCOPED_TRACE(n);
    Json v = Json::object();
    std::vector<std::string> attendu;
    // Clés dans un ordre qui n'est ni trié ni celui d'un hachage.
    for (std::size_t i = 0; i < n; ++i) {
      const std::string k = "k" + std::to_string((i * 7919) % n);
      v[k] = i;
      attendu.push_back(k);
    }
    ASSERT_EQ(cles(v), attendu);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& k = attendu[i];
      ASSERT_TRUE(v.contains(std::string_view(k))) << k;
      ASSERT_EQ(v.at(k), i);
      ASSERT_EQ(v.find(k.c_str()).key(), k);
      ASSERT_EQ(v.count(k), 1u);
    }
    EXPECT_FALSE(v.contains("absente"));
    EXPECT_EQ(v.find("absente"), v.end());
    EXPECT_THROW(v.at("absente"), Json::out_of_range);

    v[attendu[0]] = "remplacée";  // une clé présente garde sa place
    EXPECT_EQ(cles(v), attendu);
    EXPECT_EQ(v.size(), n);

    // Effacements au début, au milieu, par itérateur et à la fin.
    std::vector<std::string> restants = attendu;
    EXPECT_EQ(v.erase(attendu[0]), 1u);
    restants.erase(restants.begin());
    EXPECT_EQ(v.erase("absente"), 0u);
    if (restants.size() > 2) {
      const std::string milieu = restants[restants.size() / 2];
      v.erase(v.find(milieu));
      restants.erase(restants.begin() + static_cast<std::ptrdiff_t>(restants.size() / 2));
      EXPECT_FALSE(v.contains(milieu));
    }
    v.erase(restants.back());
    restants.pop_back();
    EXPECT_EQ(cles(v), restants);
    for (std::size_t i = 0; i < restants.size(); ++i) ASSERT_TRUE(v.contains(restants[i])) << restants[i];

    // Une clé ajoutée après les effacements va à la fin et se retrouve.
    v["nouvelle"] = true;
    restants.push_back("nouvelle");
    EXPECT_EQ(cles(v), restants);
    EXPECT_EQ(v["nouvelle"], true);

    const Json copie = v;
    EXPECT_EQ(copie, v);
    for (const std::string& k : restants) ASSERT_TRUE(copie.contains(k)) << k;
    Json source = copie;
    const Json deplace = std::move(source);
    EXPECT_EQ(cles(deplace), restants);
    if (restants.size() > 1) {
      Json autre_ordre = Json::object();
      for (auto it = restants.rbegin(); it != restants.rend(); ++it) autre_ordre[*it] = copie.at(*it);
      EXPECT_NE(autre_ordre, copie);
    }
    v.clear();
    EXPECT_TRUE(v.empty());
    v["seule"] = 1;
    EXPECT_EQ(cles(v), std::vector<std::string>{"seule"});
  }
}

// La lecture d'un gros objet garde l'ordre du texte ; une clé répétée garde sa première place et prend
// sa dernière valeur ; un objet lu s'écrit à l'identique.
TEST(JsonObjet, LectureDUnGrosObjet) {
  std::string texte = "{";
  const int n = 5000;
  for (int i = n - 1; i >= 0; --i) texte += "\"c" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  texte += "\"c" + std::to_string(n - 1) + "\": \"dernière\"}";
  const auto v = j::parse(texte);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), static_cast<std::size_t>(n));
  EXPECT_EQ(v->begin().key(), "c" + std::to_string(n - 1));
  EXPECT_EQ(v->begin().value(), "dernière");
  EXPECT_EQ((*v)["c0"], 0);
  const std::string ecrit = j::dumps(*v);
  const auto relu = j::parse(ecrit);
  ASSERT_TRUE(relu);
  EXPECT_EQ(*relu, *v);
  EXPECT_EQ(j::dumps(*relu), ecrit);
  // Les objets des initialiseurs et des conversions depuis une table triée.
  const Json litteral = {{"z", 1}, {"a", 2}, {"z", 3}};
  EXPECT_EQ(j::dumps(litteral), "{\"z\": 1, \"a\": 2}");
  const Json depuis_table = std::map<std::string, int>{{"b", 1}, {"a", 2}};
  EXPECT_EQ(j::dumps(depuis_table), "{\"a\": 2, \"b\": 1}");
}

// Le travail d'une recherche ne croît pas avec la taille de l'objet : remplir un objet de n clés puis
// chercher chacune fait un nombre de comparaisons de clés proportionnel à n.
TEST(JsonObjet, RemplirEtChercherEnTempsLineaire) {
  for (const std::size_t n : {std::size_t{1000}, std::size_t{20000}}) {
    j::Objet<CleComptee, int> o;
    CleComptee::comparaisons = 0;
    for (std::size_t i = 0; i < n; ++i) o.emplace(std::string("cle_") + std::to_string(i), static_cast<int>(i));
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(o.find(std::string("cle_") + std::to_string(i))->second, static_cast<int>(i));
    EXPECT_LT(CleComptee::comparaisons, 8 * n) << n;
  }
}
