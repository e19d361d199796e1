/*
 * Pins the fixed list of cloud models by its size and a few positions, then runs a table of names
 * through the membership check.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "agent/catalogue.hpp"

namespace velmora {
namespace {

TEST(Catalogue, ListeFixe) {
  ASSERT_EQ(MODELES_CLOUD.size(), 17u);
  EXPECT_EQ(MODELES_CLOUD.front(), "deepseek-v4-pro:0813");
  EXPECT_EQ(MODELES_CLOUD[13], "mistral-large-3:675b");
  EXPECT_EQ(MODELES_CLOUD.back(), "nemotron-3-ultra");
}

TEST(Catalogue, Appartenance) {
  struct Cas {
    std::optional<std::string> nom;
    bool attendu;
  };
  // Case and surrounding blanks, Unicode ones included, do not matter. The tag is ignored for
  // glm-5.3, but gpt-oss needs 120b or 20b, so the bare name and gpt-oss:7b are both refused.
  const Cas cas[] = {
      {"glm-5.3", true},
      {"GLM-5.3", true},
      {" \t glm-5.3\u3000", true},
      {"glm-5.3:latest", true},
      {"glm-5.3:", true},
      {"glm-5.3-flash", true},
      {"glm-5", false},
      {"glm-5.3-turbo", false},
      {"gpt-oss:120b", true},
      {"gpt-oss:20b", true},
      {"gpt-oss:120b:extra", true},
      {"gpt-oss", false},
      {"gpt-oss:7b", false},
      {"kimi-k2.7-code", true},
      {"kimi-k2.7", false},
      {"", false},
      {"   ", false},
      {std::nullopt, false},
      {"ministral-3:3b", false},
      {"\u00a0Nemotron-3-Ultra:Q4", true},
  };
  for (const auto& c : cas) {
    std::optional<std::string_view> v;
    if (c.nom) v = *c.nom;
    EXPECT_EQ(est_catalogue_cloud(v), c.attendu) << (c.nom ? *c.nom : "(absent)");
  }
}

}  // namespace
}  // namespace velmora
