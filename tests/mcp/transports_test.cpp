/*
 * Pins how the MCP client treats protocol versions, the child's environment, tool filtering and
 * faulty HTTP replies. The first two tests call the helpers directly. The last one goes end to
 * end: it scripts a local server, writes a configuration naming its address into a temporary home,
 * starts a manager and compares the warning it returns.
 */
#include "mcp/transport_stdio.hpp"

#include <gtest/gtest.h>

#include "fakes/serveur_http.hpp"
#include "mcp/manager.hpp"
#include "outils/fixtures.hpp"

using namespace velmora::mcp;
using namespace velmora::test;
using Valeur = velmora::json::Valeur;

TEST(Transports, VersionsEtEnvironnementDeLEnfant) {
  EXPECT_TRUE(version_acceptee("2025-06-18"));
  EXPECT_TRUE(version_acceptee("2025-03-26"));
  EXPECT_FALSE(version_acceptee(""));
  VariablesEnv env;
  env.poser("USER", "moi");
  env.retirer("LOGNAME");
  env.poser("SHELL", "() { x; }");
  env.poser("AUTRE", "non");
  // The explicit map wins over the parent's USER. SHELL holds text in the form bash uses for
  // exported functions and must not reach the child.
  auto e = environnement_enfant({{"USER", "lui"}, {"K", "v"}});
  EXPECT_EQ(e["USER"], "lui");
  EXPECT_EQ(e["K"], "v");
  // Absence is checked with count(), because operator[] would insert the key it looks for.
  EXPECT_FALSE(e.count("LOGNAME"));
  EXPECT_FALSE(e.count("SHELL"));
  EXPECT_FALSE(e.count("AUTRE"));
}

// Seul un outil qui ne s'appelle qu'en tâche est écarté ; une entrée inattendue ne l'est pas.
TEST(Transports, OutilsAppelables) {
  // In the last row "execution" is a string, not an object holding "taskSupport", so the tool
  // stays callable.
  const std::pair<const char*, bool> cas[] = {
      {R"({"name":"t"})", true},
      {R"({"name":"t","execution":{}})", true},
      {R"({"name":"t","execution":{"taskSupport":"optional"}})", true},
      {R"({"name":"t","execution":{"taskSupport":"forbidden"}})", true},
      {R"({"name":"t","execution":{"taskSupport":"required"}})", false},
      {R"({"name":"t","execution":"required"})", true},
  };
  for (const auto& [outil, appelable] : cas) EXPECT_EQ(outil_appelable(Valeur::parse(outil)), appelable) << outil;
}

// Réponses HTTP fautives à « initialize » : le serveur est en erreur, avec un texte qui le dit.
TEST(Transports, HttpReponsesFautives) {
  // A JSON error body adds its message to the HTTP status, while the plain 404 body is left out of
  // the warning. In the batch row the result for id 1 is {}, so no version is found and the text
  // ends in "(aucune)".
  struct Cas {
    ReponseScriptee reponse;
    std::string avertissement;
  } cas[] = {
      {ReponseScriptee::json(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"Bad Request: x"}})", 400),
       "MCP « h » : erreur HTTP 400 : Bad Request: x"},
      {ReponseScriptee::texte("introuvable", 404), "MCP « h » : erreur HTTP 404"},
      {ReponseScriptee::texte("", 202), "MCP « h » : réponse MCP absente"},
      {ReponseScriptee::json("pas du json"), "MCP « h » : réponse MCP invalide"},
      {ReponseScriptee::sse({{"data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n\n", {}}}),
       "MCP « h » : réponse MCP absente"},
      {ReponseScriptee::json(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"refusé"}})"),
       "MCP « h » : refusé"},
      {ReponseScriptee::json(R"([{"jsonrpc":"2.0","method":"x"},{"jsonrpc":"2.0","id":1,"result":{}}])"),
       "MCP « h » : version du protocole MCP non prise en charge : (aucune)"},
  };
  for (auto& c : cas) {
    HomeTemp home;
    FauxServeurHttp faux;
    faux.repondre("POST", "/mcp", c.reponse);
    faux.repondre("DELETE", "/mcp", ReponseScriptee::texte(""));
    // The file must exist before start(), and its address comes from the fake server, so the
    // server is built first.
    ecrire_fichier(home / ".velmora/mcp.json",
                   Valeur{{"mcpServers", {{"h", {{"url", faux.url("/mcp")}}}}}}.dump());
    McpManager m;
    auto avert = m.start();
    // ASSERT leaves the test here, since reading avert[0] from an empty list would be undefined.
    ASSERT_EQ(avert.size(), 1u);
    EXPECT_EQ(avert[0], c.avertissement);
    m.stop();
  }
}
