/*
 * Checks how loosely written settings become booleans and integers: words, environment variables,
 * decimal text and JSON values. Input that cannot be read gives nullopt, kept apart from false and
 * 0 so that the caller can apply a default of its own. Integers that are readable but too large
 * saturate at the 64-bit limits instead of being refused.
 */
#include "socle/reglages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "outils/fixtures.hpp"

namespace r = velmora::reglages;
using Json = velmora::json::Valeur;
using std::nullopt;

TEST(Reglages, MotsVraiFaux) {
  struct Cas {
    const char* mot;
    std::optional<bool> attendu;
  };
  // Case and surrounding blanks, Unicode ones included, do not matter, but a blank inside the word
  // does: "t rue" is not recognised.
  const Cas cas[] = {
      {"1", true},     {"true", true},  {" Yes ", true}, {"ON", true},     {"\u00A0on\t", true},
      {"0", false},    {"False", false}, {"off", false}, {" NO\n", false}, {"", nullopt},
      {"2", nullopt},  {"oui", nullopt}, {"y", nullopt}, {"t rue", nullopt}, {"\xFF", nullopt},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(r::booleen(c.mot), c.attendu) << c.mot;
    // Comparing an empty optional with true or false gives false, so for an unknown word both
    // est_vrai and est_faux must answer no; one is not the negation of the other.
    EXPECT_EQ(r::est_vrai(c.mot), c.attendu == true) << c.mot;
    EXPECT_EQ(r::est_faux(c.mot), c.attendu == false) << c.mot;
  }
}

TEST(Reglages, Environnement) {
  velmora::test::VariablesEnv env;
  env.poser("VELMORA_TEST_REGLAGE", "");
  // A variable set to the empty string is present; only a removed one gives nullopt.
  EXPECT_EQ(r::env("VELMORA_TEST_REGLAGE"), std::optional<std::string>(""));
  env.retirer("VELMORA_TEST_REGLAGE");
  EXPECT_EQ(r::env("VELMORA_TEST_REGLAGE"), nullopt);
}

TEST(Reglages, EntierDecimal) {
  constexpr auto maxi = std::numeric_limits<std::int64_t>::max();
  constexpr auto mini = std::numeric_limits<std::int64_t>::min();
  struct Cas {
    const char* texte;
    std::optional<std::int64_t> attendu;
  };
  // One underscore between two digits is accepted, but not at either end nor doubled. A sign must
  // touch its digits, and leading zeros do not switch to octal: "007" is 7.
  const Cas cas[] = {
      {"12", 12},
      {" 12 ", 12},
      {"\u3000-1\n", -1},
      {"+7", 7},
      {"007", 7},
      {"1_000", 1000},
      {"9223372036854775807", maxi},
      {"-9223372036854775808", mini},
      {"99999999999999999999999", maxi},
      {"-99999999999999999999999", mini},
      {"", nullopt},
      {"  ", nullopt},
      {"-", nullopt},
      {"3.5", nullopt},
      {"abc", nullopt},
      {"1e3", nullopt},
      {"- 1", nullopt},
      {"1__0", nullopt},
      {"_1", nullopt},
      {"1_", nullopt},
      {"0x10", nullopt},
      {"1 2", nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(r::entier_decimal(c.texte), c.attendu) << c.texte;
}

TEST(Reglages, EntierSouple) {
  constexpr auto maxi = std::numeric_limits<std::int64_t>::max();
  constexpr auto mini = std::numeric_limits<std::int64_t>::min();
  const double inf = std::numeric_limits<double>::infinity();
  struct Cas {
    Json v;
    std::optional<std::int64_t> attendu;
  };
  // A JSON number loses its fraction towards zero, so -2.9 gives -2, while the text "3.5" is
  // refused. Infinities and NaN give nothing, but a finite 1e300 saturates.
  const Cas cas[] = {
      {7, 7},
      {-3, -3},
      {2.9, 2},
      {-2.9, -2},
      {true, 1},
      {false, 0},
      {"7", 7},
      {" -12 ", -12},
      {"3.5", nullopt},
      {"abc", nullopt},
      {nullptr, nullopt},
      {Json::array({1}), nullopt},
      {Json::object(), nullopt},
      {std::nan(""), nullopt},
      {inf, nullopt},
      {-inf, nullopt},
      {1e300, maxi},
      {-1e300, mini},
      {std::numeric_limits<std::uint64_t>::max(), maxi},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(r::entier_souple(c.v), c.attendu) << c.v.dump();
    // The default replaces only an unreadable value: false still gives 0, not 99.
    EXPECT_EQ(r::entier_souple(c.v, 99), c.attendu.value_or(99)) << c.v.dump();
  }
}

TEST(Reglages, BornerCommeUnEntierLuAvecSouplesse) {
  // Conversion puis bornage dans [0, 8], défaut 99 non borné.
  struct Cas {
    Json v;
    std::int64_t attendu;
  };
  const Cas cas[] = {{"7", 7}, {"12", 8}, {"-3", 0}, {2.9, 2}, {"3.5", 99}, {nullptr, 99}, {true, 1}, {"abc", 99}};
  for (const auto& c : cas) {
    // The optional is kept until after the clamp, because clamping the default as well would turn
    // 99 into 8. "12" is read as 12, then brought down to 8.
    const auto n = r::entier_souple(c.v);
    EXPECT_EQ(n ? r::borner(*n, 0, 8) : 99, c.attendu) << c.v.dump();
  }
  EXPECT_EQ(r::borner(5, 1, 600), 5);
  EXPECT_EQ(r::borner(1000, 1, 600), 600);
}

TEST(Reglages, ValeurDeVeriteJson) {
  using V = velmora::json::Valeur;
  // Zero and empty values are false, whatever their type.
  for (const char* faux : {"false", "null", "0", "0.0", "\"\"", "[]", "{}"})
    EXPECT_FALSE(r::vrai(V::parse(faux))) << faux;
  // Content is not interpreted: the string "false" and a lone space are non-empty, and [0] is true
  // because it has one element.
  for (const char* vrai : {"true", "1", "-2", "0.5", "\"false\"", "\" \"", "[0]", "{\"a\": null}"})
    EXPECT_TRUE(r::vrai(V::parse(vrai))) << vrai;
}
