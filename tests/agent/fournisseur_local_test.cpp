#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include <sys/stat.h>

#include "agent/fournisseur_aides.hpp"
#include "agent/fournisseur_local.hpp"
#include "agent/ollama.hpp"

namespace velmora {
namespace {

using namespace aides_fournisseur;

TEST(FournisseurLocal, OutilsConvertisEtReponse) {
  FauxServeurHttp s;
  s.repondre("POST", "/api/chat",
             ReponseScriptee::json(R"({"model": "m", "message": {"role": "assistant", "content": "ok"}, "done": true})"));
  ProviderPtr p = client_local(s.url());
  EXPECT_EQ(p->tours(), nullptr);
  const ordered_json messages = ordered_json::array({{{"role", "user"}, {"content", "salut"}}});
  Outil mcp{.nom = "mcp_x_t", .schema_mcp = ordered_json{{"type", "object"}, {"properties", {{"a", {{"type", "integer"}}}}}}};
  ChatReply r = p->chat("m", messages, std::vector<OutilPtr>{outil(mcp)});
  EXPECT_EQ(forme(r.model_dump()), R"({"role": "assistant", "content": "ok"})");
  auto corps = json::parse(s.derniere()->corps);
  EXPECT_EQ(forme((*corps)["tools"]),
            R"([{"type": "function", "function": {"name": "mcp_x_t", "description": "mcp_x_t", "parameters": {"type": "object", "properties": {"a": {"type": "integer"}}}}}])");
  // Liste vide : transmise telle quelle ; absente : pas d'outils.
  p->chat("m", messages, std::vector<OutilPtr>{});
  EXPECT_EQ((*json::parse(s.derniere()->corps))["tools"], ordered_json::array());
  p->chat("m", messages, std::nullopt);
  EXPECT_FALSE(json::parse(s.derniere()->corps)->contains("tools"));
  // Un outil inconvertible échoue avant tout envoi.
  const auto n = s.nombre_requetes();
  try {
    p->chat("m", messages, std::vector<OutilPtr>{nullptr});
    FAIL();
  } catch (const CloudError& e) {
    EXPECT_EQ(e.code, "invalid_tools");
  }
  EXPECT_EQ(s.nombre_requetes(), n);
}

TEST(FournisseurLocal, ErreursEtClientDonne) {
  FauxServeurHttp s;
  s.repondre("POST", "/api/chat", ReponseScriptee::json(R"({"error": "model 'x' not found"})", 404));
  s.repondre("GET", "/api/tags", ReponseScriptee::json(R"({"models": [{"model": "a"}]})"));
  auto client = std::make_shared<ollama::Client>(s.url());
  ProviderPtr p = client_local("http://ignore.invalid:1", client);
  try {
    p->chat("x", ordered_json::array(), std::nullopt);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "model 'x' not found (status code: 404)");
  }
  EXPECT_EQ(p->list()["models"][0]["model"], "a");
  // Deux appels de la fabrique : deux clients distincts.
  auto a = std::dynamic_pointer_cast<OllamaLocalProvider>(client_local(s.url()));
  auto b = std::dynamic_pointer_cast<OllamaLocalProvider>(client_local(s.url()));
  EXPECT_NE(a->client(), b->client());
  p->close();
  EXPECT_TRUE(client->ferme());
}

}  // namespace
}  // namespace velmora
