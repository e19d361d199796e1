#include "filesystem/operations/chercher_litteral.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using velmora::chercher::litteral_requis;

// Le littéral retenu est la plus longue suite sûre ; au moindre doute il n'y en a pas (la recherche
// passe alors par l'expression seule). Que rien ne soit écarté à tort est vérifié par la recherche.
TEST(LitteralRequis, SuitesSuresEtDoutes) {
  const struct {
    const char* motif;
    bool sans_casse;
    std::optional<std::string> attendu;
  } cas[] = {
      {R"(\bstruct\s+\w+_t\b)", false, "struct"},
      {"colou?r", false, "colo"},
      {"ab+cde", false, "cde"},
      {"x{2}yz", false, "yz"},
      {"a{0,2}bcd", false, "bcd"},
      {"(ab|cd)efg", false, "efg"},
      {"[a-z]+_tab", false, "_tab"},
      {R"(\.h\b)", false, ".h"},
      {"^#define$", false, "#define"},
      {"été", false, "été"},
      {"été", true, "t"},
      {"ab|cd", false, std::nullopt},
      {"(?i)MiX", false, std::nullopt},
      {R"(\Qa.b\E)", false, std::nullopt},
      {R"(a\x41b)", false, std::nullopt},
      {"a{b", false, std::nullopt},
      {"(abc", false, std::nullopt},
      {"[abc", false, std::nullopt},
      {"a*", false, std::nullopt},
      {"\\", false, std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(litteral_requis(c.motif, c.sans_casse), c.attendu) << c.motif;
}
