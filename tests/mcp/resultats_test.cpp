/*
 * Runs literal MCP tool replies through the result formatter and compares the text it returns,
 * character for character. Successful replies yield plain text or a JSON object, while replies
 * flagged isError yield an object whose first key is "error". The cases share no state, so a new
 * one can go anywhere in the table.
 */
#include "mcp/resultats.hpp"

#include <gtest/gtest.h>

using velmora::mcp::_formater_resultat;
using Valeur = velmora::json::Valeur;

// Failure text is joined first, then trimmed at its outer ends only: " a " and " b " give "a \n
// b". If that text is itself JSON with an "error" object, code and message are combined: -32602
// and "mauvais" give "-32602: mauvais", a code of 0 is dropped, and a blank message leaves just
// "7".
TEST(FormaterResultat, Table) {
  struct Cas {
    const char* reponse;
    // Key order, the spaces after colons and commas, and the explicit nulls all count, since the
    // comparison is on the string and not on parsed JSON.
    const char* texte;
  } cas[] = {
      // Blocs seuls : le texte du serveur, sans retouche.
      {R"({"content": [{"type": "text", "text": "  bonjour\n"}]})", "  bonjour\n"},
      {R"({"content": [{"type": "text", "text": "a"}, {"type": "text", "text": "b"}]})", "a\nb"},
      {R"({"content": [{"type": "image", "data": "AAA", "mimeType": "image/png"}]})",
       R"({"type": "image", "data": "AAA", "mimeType": "image/png", "annotations": null, "_meta": null})"},
      {R"({"content": [{"type": "text", "text": ""}, {"type": "text", "text": "x"}]})",
       "{\"type\": \"text\", \"text\": \"\", \"annotations\": null, \"_meta\": null}\nx"},
      {R"({"content": [{"type": "resource", "resource": {"uri": "f://a", "text": "é"}}]})",
       R"({"type": "resource", "resource": {"uri": "f://a", "text": "é"}, "annotations": null, "_meta": null})"},
      // Contenu structuré.
      {R"({"content": [{"type": "text", "text": "t"}], "structuredContent": {"n": 1}})",
       R"({"structured": {"n": 1}, "content": "t"})"},
      {R"({"content": [{"type": "text", "text": "t"}, {"type": "text", "text": "u"}], "structuredContent": {"n": 1}})",
       R"({"structured": {"n": 1}, "content": ["t", "u"]})"},
      {R"({"structuredContent": {"n": "é"}})", R"({"structured": {"n": "é"}})"},
      // Ni blocs ni contenu structuré : la réponse entière.
      {R"({"content": []})", R"({"content": [], "structuredContent": null, "isError": null, "_meta": null})"},
      // Échecs.
      {R"({"content": [], "isError": true})", R"({"error": "erreur MCP"})"},
      {R"({"content": [{"type": "text", "text": "   "}], "isError": true})", R"({"error": ""})"},
      {R"({"content": [{"type": "text", "text": "{\"error\": {\"code\": -32602, \"message\": \"mauvais\"}}"}], "isError": true})",
       R"({"error": "-32602: mauvais"})"},
      {R"({"content": [{"type": "text", "text": "{\"error\": {\"code\": 0, \"message\": \"m\"}}"}], "isError": true})",
       R"({"error": "m"})"},
      {R"({"content": [{"type": "text", "text": "{\"error\": {\"code\": 7, \"message\": \"  \"}}"}], "isError": true})",
       R"({"error": "7"})"},
      {R"({"content": [{"type": "text", "text": " {\"error\": {}} "}], "isError": true})", R"({"error": "{\"error\": {}}"})"},
      {R"({"content": [{"type": "text", "text": "{\"error\": \" raté \"}"}], "isError": true})", R"({"error": "raté"})"},
      {R"({"content": [{"type": "text", "text": " a "}, {"type": "text", "text": " b "}], "isError": true})",
       R"({"error": "a \n b"})"},
      {R"({"content": [{"type": "text", "text": "échec"}], "isError": true, "structuredContent": {"k": 1}})",
       R"({"error": "échec", "structured": {"k": 1}})"},
      {R"({"content": [{"type": "text", "text": "ok"}], "isError": false})", "ok"},
  };
  for (const auto& c : cas) EXPECT_EQ(_formater_resultat(Valeur::parse(c.reponse)), c.texte) << c.reponse;
  // A null value gives empty text, neither "null" nor an error object.
  EXPECT_EQ(_formater_resultat(Valeur()), "");
  // A bare JSON string comes back without quotes.
  EXPECT_EQ(_formater_resultat(Valeur("déjà du texte")), "déjà du texte");
}
