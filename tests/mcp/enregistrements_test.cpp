/*
 * Checks, with no server involved, how a tool's qualified name is built, which defaults the
 * records start with, and how a configuration entry's url decides between http and stdio.
 */
#include "mcp/enregistrements.hpp"

#include <gtest/gtest.h>

using namespace velmora::mcp;
using Valeur = velmora::json::Valeur;

TEST(Enregistrements, NomQualifieEtValeursParDefaut) {
  EXPECT_EQ((McpToolInfo{"my-server", "Get Data"}).qualified(), "mcp_my_server_get_data");
  EXPECT_EQ((McpToolInfo{"2fa", "x"}).qualified(), "mcp_x_2fa_x");
  McpToolInfo a{"s", "t"}, b{"s", "u"};
  EXPECT_TRUE(a.description.empty());
  EXPECT_TRUE(a.input_schema.is_object() && a.input_schema.empty());
  // Writing into a's schema must leave b's empty: the default object belongs to each record and is
  // not shared.
  a.input_schema["k"] = 1;
  EXPECT_TRUE(b.input_schema.empty());
  McpServerStatus s{"n", true, "connected", "stdio"};
  EXPECT_EQ(s.tools, 0);
  EXPECT_EQ(s.error, "");
}

TEST(Enregistrements, TransportDUneEntree) {
  // A null or blank url counts as absent, but the number 0 still selects http.
  struct Cas {
    const char* entree;
    const char* transport;
  } cas[] = {{R"({"url": "http://h"})", "http"}, {R"({"url": "  ", "command": "c"})", "stdio"},
             {R"({"url": null})", "stdio"},      {R"({})", "stdio"},
             {R"({"url": "u", "command": "c"})", "http"}, {R"({"url": 0})", "http"}};
  for (const auto& c : cas) EXPECT_EQ(transport_de(Valeur::parse(c.entree)), c.transport) << c.entree;
}
