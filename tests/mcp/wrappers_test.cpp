/*
 * Pins the exact JSON and text produced when an MCP tool is wrapped: its schema, its arguments
 * without nulls, its docstring and the final tool object. Results are compared as dumped strings,
 * so key order matters as much as content. The last test shows the pieces together, with the
 * default schema and the "kwargs" docstring appearing in one built tool.
 */
#include "mcp/wrappers.hpp"

#include <gtest/gtest.h>

#include "mcp/manager.hpp"

using namespace velmora::mcp;
using Valeur = velmora::json::Valeur;

// Null, {} and a non-object such as [1] all give the empty object schema. Missing "type" or
// "properties" keys are appended after the existing ones, which is why "type" comes last in the
// fourth row. A declared type other than the plain string "object" passes through without gaining
// "properties".
TEST(SchemaLlm, Table) {
  struct Cas {
    const char* entree;
    const char* sortie;
  } cas[] = {
      {"null", R"({"type":"object","properties":{}})"},
      {"{}", R"({"type":"object","properties":{}})"},
      {"[1]", R"({"type":"object","properties":{}})"},
      {R"({"properties": {"a": {}}, "required": ["a"]})", R"({"properties":{"a":{}},"required":["a"],"type":"object"})"},
      {R"({"type": "object", "additionalProperties": false})",
       R"({"type":"object","additionalProperties":false,"properties":{}})"},
      {R"({"type": "array", "items": {}})", R"({"type":"array","items":{}})"},
      {R"({"type": ["object", "null"]})", R"({"type":["object","null"]})"},
      {R"({"$schema": "s", "type": "object", "properties": {}, "$defs": {"A": {}}, "defs": {"B": {}}})",
       R"({"$schema":"s","type":"object","properties":{},"$defs":{"A":{}},"defs":{"B":{}}})"},
  };
  for (const auto& c : cas) EXPECT_EQ(_schema_llm(Valeur::parse(c.entree)).dump(), c.sortie) << c.entree;
}

// Only "b" goes; the nulls inside "c" and "d" are values nested in an argument and must survive.
TEST(SansNull, SeulementLePremierNiveau) {
  EXPECT_EQ(_sans_null(Valeur::parse(R"({"a": 1, "b": null, "c": {"x": null}, "d": [null]})")).dump(),
            R"({"a":1,"c":{"x":null},"d":[null]})");
}

TEST(Docstring, ExempleEtCasLimites) {
  auto schema = Valeur::parse(
      R"({"properties": {"path": {"type": "string", "description": "Chemin du fichier"},
                         "limit": {"type": "integer"}, "opts": 3, "vide": {}, "types": {"type": ["a", "b"]},
                         "blanc": {"description": "  large  "}}})");
  // The text for a parameter is its trimmed description, else its type, else "paramètre". A
  // property that is not an object, like "opts": 3, gets the variant with a full stop, and a list
  // of types is written with single quotes.
  EXPECT_EQ(_docstring("Lit un fichier", schema),
            "Lit un fichier\n\nArgs:\n"
            "    path: Chemin du fichier\n"
            "    limit: integer\n"
            "    opts: paramètre.\n"
            "    vide: paramètre\n"
            "    types: ['a', 'b']\n"
            "    blanc: large\n"
            "\nReturns:\n    str: Résultat texte / JSON du serveur MCP.");
  // Without properties a single "kwargs" line stands in for the arguments, and an empty
  // description still leaves the two leading newlines.
  EXPECT_EQ(_docstring("", Valeur::parse(R"({"type": "object", "properties": {}})")),
            "\n\nArgs:\n    kwargs: Arguments JSON du serveur MCP.\n\nReturns:\n    str: Résultat texte / JSON du serveur MCP.");
}

TEST(Fabriquer, NomDescriptionEtSchema) {
  McpManager m;  // jamais démarré : les appels répondent « non connecté »
  McpToolInfo info{"my-server", "Get Data", "", Valeur::object()};
  auto o = _fabriquer(m, info);
  // The server and tool names are lowercased, with the hyphen and the space turned into
  // underscores.
  EXPECT_EQ(o->nom, "mcp_my_server_get_data");
  EXPECT_EQ(*o->description_mcp, "Outil MCP my-server/Get Data");
  EXPECT_EQ(o->schema_mcp->dump(), R"({"type":"object","properties":{}})");
  EXPECT_TRUE(o->accepte_extra);
  EXPECT_TRUE(o->parametres.empty());
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(o->documentation.rfind("Outil MCP my-server/Get Data\n\nArgs:\n    kwargs:", 0), 0u);
  // The failure comes back as JSON text in the result, not as an exception.
  EXPECT_EQ(o->fn(Valeur::object()), R"({"error": "serveur MCP non connecté: my-server"})");

  // Only a truly empty description gets the default text; three spaces count as given and are then
  // trimmed to "".
  info.description = "   ";
  auto blanc = _fabriquer(m, info);
  EXPECT_EQ(*blanc->description_mcp, "");
  EXPECT_EQ(blanc->documentation.rfind("\n\nArgs:", 0), 0u);
  info.description = " Lit \n";
  EXPECT_EQ(*_fabriquer(m, info)->description_mcp, "Lit");
  EXPECT_TRUE(outils_mcp(std::make_shared<McpManager>()).empty());
}
