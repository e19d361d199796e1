/*
 * Checks how tools become the function schemas sent to a model. An ordinary function gets its
 * schema from its parameters and documentation, while an MCP tool brings its own schema, which is
 * copied and completed. _outils_pour_json converts a whole list and fails as a whole if one entry
 * is null. Several results are compared as serialised text, so key order matters as well as
 * content.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include <sys/stat.h>

#include "agent/fournisseur_aides.hpp"
#include "agent/fournisseur_schemas.hpp"

namespace velmora {
namespace {

using namespace aides_fournisseur;

TEST(SchemasOutils, FonctionOrdinaire) {
  // The documentation is split by its headings. Text before "Args:" becomes the description, with
  // its outer spaces trimmed and its blank line kept. Under "Args:", a more deeply indented line
  // continues the previous parameter, and a type in parentheses after the name is dropped.
  // "Sortie:" ends the parameters, so content does not become one.
  Outil lire{.nom = "read_file",
             .documentation = "  Lire un fichier texte.\n\n  Rend des lignes numérotées.\n"
                              "Args:\n"
                              "    path: chemin du fichier\n"
                              "      relatif à l'espace\n"
                              "    start_line (int): première ligne\n"
                              "Sortie:\n"
                              "    - content: le texte\n",
             .parametres = {{.nom = "path", .type = "str"},
                            {.nom = "start_line", .type = "int", .defaut = 1},
                            {.nom = "extra", .type = "", .defaut = nullptr, .description = "venue du descripteur"}}};
  auto schemas = _outils_pour_json(std::vector<OutilPtr>{outil(lire)});
  ASSERT_TRUE(schemas);
  // Only path is required. The default of extra is JSON null, which is still a default and makes
  // the parameter optional. Its empty type becomes string, and its description comes from the
  // descriptor because the documentation does not mention it.
  EXPECT_EQ(forme((*schemas)[0]),
            R"({"type": "function", "function": {"name": "read_file", "description": "Lire un fichier texte.\n\nRend des lignes numérotées.", )"
            R"("parameters": {"type": "object", "required": ["path"], "properties": {"path": {"type": "string", "description": "chemin du fichier relatif à l'espace"}, )"
            R"("start_line": {"type": "integer", "description": "première ligne"}, "extra": {"type": "string", "description": "venue du descripteur"}}}}})");
}

TEST(SchemasOutils, TypesEtRequis) {
  struct Cas {
    std::string type;
    std::optional<ordered_json> defaut;
    std::string type_json;
    bool requis;
  };
  // A parameter is required when it has no default and its type does not admit None, so
  // Optional[int] is optional even without a default. None disappears from the type and the other
  // members are joined: Union[int, None, list] gives "integer, array". Empty and Any types become
  // string. The defaults false and 0 count as defaults, since presence matters and not the value.
  const Cas cas[] = {
      {"str", std::nullopt, "string", true},
      {"", std::nullopt, "string", true},
      {"Any", std::nullopt, "string", true},
      {"bool", false, "boolean", false},
      {"float", std::nullopt, "number", true},
      {"list[str]", std::nullopt, "array", true},
      {"dict", std::nullopt, "object", true},
      {"str | None", std::nullopt, "string", false},
      {"Optional[int]", std::nullopt, "integer", false},
      {"int | str", std::nullopt, "integer, string", true},
      {"Union[int, None, list]", std::nullopt, "integer, array", false},
      {"int", 0, "integer", false},
  };
  for (const auto& c : cas) {
    Outil o{.nom = "f", .parametres = {{.nom = "x", .type = c.type, .defaut = c.defaut}}};
    ordered_json s = convert_function_to_tool(o);
    EXPECT_EQ(s["function"]["parameters"]["properties"]["x"]["type"], c.type_json) << c.type;
    // Each function has a single parameter, so when that one is optional the required key is
    // absent altogether, not an empty array.
    EXPECT_EQ(s["function"]["parameters"].contains("required"), c.requis) << c.type;
    EXPECT_EQ(s["function"]["description"], "") << c.type;
  }
}

TEST(SchemasOutils, OutilsMcp) {
  // The defs key stands for $defs. The conversion renames it, and it comes last in the result,
  // after additionalProperties.
  const ordered_json marque = {{"type", "object"},
                               {"properties", {{"q", {{"type", "string"}}}}},
                               {"defs", {{"X", {{"type", "integer"}}}}},
                               {"additionalProperties", false}};
  // The test keeps its own pointer to this tool so it can look at the source schema after the
  // conversion.
  auto avec_defs = std::make_shared<Outil>(Outil{.nom = "mcp_s_cherche", .schema_mcp = marque,
                                                 .description_mcp = "  Chercher.  "});
  // A description made only of blanks counts as missing, so the first paragraph of the
  // documentation is used, with its inner line break kept and "Second." left out. The empty schema
  // is completed with a type and empty properties.
  Outil vide{.nom = "mcp_s_vide", .documentation = "  Premier paragraphe\nsuite.\n\nSecond.", .schema_mcp = ordered_json::object(),
             .description_mcp = " \t "};
  // A schema that is not an object and a description that is not a string are both set aside. With
  // no documentation either, the name is the last resort.
  Outil sans_doc{.nom = "mcp_s_nu", .schema_mcp = ordered_json("pas un objet"), .description_mcp = 3};
  auto schemas = _outils_pour_json(std::vector<OutilPtr>{avec_defs, outil(vide), outil(sans_doc)});
  ASSERT_TRUE(schemas);
  EXPECT_EQ(forme((*schemas)[0]),
            R"({"type": "function", "function": {"name": "mcp_s_cherche", "description": "Chercher.", "parameters": )"
            R"({"type": "object", "properties": {"q": {"type": "string"}}, "additionalProperties": false, "$defs": {"X": {"type": "integer"}}}}})");
  EXPECT_TRUE(avec_defs->schema_mcp->contains("defs"));  // la marque n'est jamais touchée
  EXPECT_EQ((*schemas)[1]["function"]["description"], "Premier paragraphe\nsuite.");
  EXPECT_EQ(forme((*schemas)[1]["function"]["parameters"]), R"({"type": "object", "properties": {}})");
  EXPECT_EQ((*schemas)[2]["function"]["description"], "mcp_s_nu");
  EXPECT_EQ(forme((*schemas)[2]["function"]["parameters"]), R"({"type": "object", "properties": {}})");
}

TEST(SchemasOutils, ListeAbsenteVideOuInvalide) {
  // An absent list and an empty one both give no value, so callers cannot tell them apart from the
  // result.
  EXPECT_FALSE(_outils_pour_json(std::nullopt));
  EXPECT_FALSE(_outils_pour_json(std::vector<OutilPtr>{}));
  try {
    // The first tool is valid, but one null entry rejects the whole list: no partial result is
    // returned.
    _outils_pour_json(std::vector<OutilPtr>{outil(Outil{.nom = "a"}), nullptr});
    FAIL();
  } catch (const CloudError& e) {
    EXPECT_STREQ(e.what(), "Outil Cloud non sérialisable.");
    EXPECT_EQ(e.code, "invalid_tools");
    // The status is 0 because the failure comes from the conversion, with no HTTP answer involved.
    EXPECT_EQ(e.status, 0);
  }
}

}  // namespace
}  // namespace velmora
