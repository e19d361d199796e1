/*
 * Checks the choice of a model from a JSON list, given an optional remaining budget and a flag
 * asking for tool support. A table pairs lists with the expected id or with no answer, and a
 * second test covers entries that raise an error. In these cases disabled entries and entries
 * without an id are dropped, the lowest output price among the rest wins, and a tie goes to the
 * first listed.
 */
#include "agent/routage.hpp"

#include <gtest/gtest.h>

#include "outils/textes.hpp"
#include "socle/json.hpp"

namespace velmora {
namespace {

using Json = velmora::json::Valeur;
using test::lu;

TEST(Suggerer, Table) {
  struct Cas {
    const char* nom;
    const char* modeles;
    std::optional<std::int64_t> budget;
    bool outils;
    std::optional<std::string> attendu;
  };
  // With a budget of 60, the price 50 passes and 100 does not, so a wins. With a budget of 1 and
  // prices 30 and 3 nothing fits, yet b is returned as the cheapest. A budget of 0 accepts a free
  // model, a missing price counting as free, but no paid one; a negative budget gives no answer
  // even when a free model is listed.
  const Cas cas[] = {
      {"liste vide", "[]", std::nullopt, false, std::nullopt},
      {"tous désactivés", R"([{"id": "a", "enabled": false}, {"id": "b", "enabled": 0}])", std::nullopt, false,
       std::nullopt},
      {"sans id", R"([{"enabled": true}, {"id": ""}, {"id": null}])", std::nullopt, false, std::nullopt},
      {"enabled absent compte vrai",
       R"([{"id": "cher", "output_per_million_microusd": 9}, {"id": "off", "enabled": false}])", std::nullopt,
       false, "cher"},
      {"le moins cher sans budget",
       R"([{"id": "a", "output_per_million_microusd": 500}, {"id": "b", "output_per_million_microusd": 20}])",
       std::nullopt, false, "b"},
      {"outils demandés",
       R"([{"id": "a", "output_per_million_microusd": 1}, {"id": "b", "tools": true, "output_per_million_microusd": 9}])",
       std::nullopt, true, "b"},
      {"aucun modèle à outils : le moins cher de tous",
       R"([{"id": "a", "output_per_million_microusd": 5}, {"id": "b", "tools": 0, "output_per_million_microusd": 2}])",
       std::nullopt, true, "b"},
      {"outils ignorés quand non demandés",
       R"([{"id": "a", "output_per_million_microusd": 1}, {"id": "b", "tools": true, "output_per_million_microusd": 9}])",
       std::nullopt, false, "a"},
      {"budget 0 et prix absent",
       R"([{"id": "a", "output_per_million_microusd": 3}, {"id": "gratuit"}])", 0, false, "gratuit"},
      {"budget 0 et tous payants", R"([{"id": "a", "output_per_million_microusd": 3}])", 0, false,
       std::nullopt},
      {"budget 1 dépassé : le moins cher quand même",
       R"([{"id": "a", "output_per_million_microusd": 30}, {"id": "b", "output_per_million_microusd": 3}])", 1,
       false, "b"},
      {"budget négatif", R"([{"id": "a"}, {"id": "b", "output_per_million_microusd": 2}])", -1, false,
       std::nullopt},
      {"budget filtre les trop chers",
       R"([{"id": "a", "output_per_million_microusd": 50}, {"id": "b", "output_per_million_microusd": 100}])", 60,
       false, "a"},
      {"égalité : l'ordre de la liste",
       R"([{"id": "x", "output_per_million_microusd": 7}, {"id": "y", "output_per_million_microusd": 7}])",
       std::nullopt, false, "x"},
      {"id entier", R"([{"id": 42}])", std::nullopt, false, "42"},
      {"prix en texte et décimal",
       R"([{"id": "a", "output_per_million_microusd": " 12 "}, {"id": "b", "output_per_million_microusd": 11.9}])",
       std::nullopt, false, "b"},
  };
  for (const auto& c : cas) {
    Json modeles = lu(c.modeles);
    // Kept to prove that the choice leaves the caller's list unchanged.
    const Json avant = modeles;
    EXPECT_EQ(suggerer(modeles, {.budget_restant_microusd = c.budget, .outils = c.outils}), c.attendu) << c.nom;
    EXPECT_EQ(modeles, avant) << c.nom;
  }
}

// A malformed entry throws instead of being skipped: in the first case a is usable, yet the bare
// string after it still fails the whole call.
TEST(Suggerer, EntreesInvalides) {
  EXPECT_THROW(suggerer(lu(R"([{"id": "a"}, "b"])")), ModeleInvalide);
  EXPECT_THROW(suggerer(lu(R"([{"id": "a", "output_per_million_microusd": "cher"}])")), ModeleInvalide);
  EXPECT_THROW(suggerer(lu(R"([{"id": "a", "output_per_million_microusd": [1]}])")), ModeleInvalide);
  // Le prix d'une entrée écartée n'est jamais lu.
  EXPECT_EQ(suggerer(lu(R"([{"id": "a", "enabled": false, "output_per_million_microusd": "cher"}, {"id": "b"}])")),
            "b");
}

}  // namespace
}  // namespace velmora
