/*
 * Checks the local provider against a fake server standing in for Ollama, along with the tool
 * schemas it sends. Tools given to chat are converted before the request leaves, and the tests
 * read the recorded body back to see what was sent. Converted schemas are reused between calls, so
 * the later tests make sure that a registry change shows at once and that threads working on
 * different lists never receive each other's result.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "agent/fournisseur_aides.hpp"
#include "agent/fournisseur_local.hpp"
#include "agent/fournisseur_schemas.hpp"
#include "agent/ollama.hpp"
#include "agent/registre.hpp"

namespace velmora {
namespace {

using namespace aides_fournisseur;

TEST(FournisseurLocal, OutilsConvertisEtReponse) {
  FauxServeurHttp s;
  s.repondre("POST", "/api/chat",
             ReponseScriptee::json(R"({"model": "m", "message": {"role": "assistant", "content": "ok"}, "done": true})"));
  ProviderPtr p = client_local(s.url());
  // The local provider has no turns to open or commit, so callers must test this pointer before
  // using it.
  EXPECT_EQ(p->tours(), nullptr);
  const ordered_json messages = ordered_json::array({{{"role", "user"}, {"content", "salut"}}});
  // This tool has no description, so its name is sent as the description.
  Outil mcp{.nom = "mcp_x_t", .schema_mcp = ordered_json{{"type", "object"}, {"properties", {{"a", {{"type", "integer"}}}}}}};
  ChatReply r = p->chat("m", messages, std::vector<OutilPtr>{outil(mcp)});
  // Only the message survives in the reply; the model and done fields of the answer are not
  // carried over.
  EXPECT_EQ(forme(r.model_dump()), R"({"role": "assistant", "content": "ok"})");
  auto corps = json::parse(s.derniere()->corps);
  EXPECT_EQ(forme((*corps)["tools"]),
            R"([{"type": "function", "function": {"name": "mcp_x_t", "description": "mcp_x_t", "parameters": {"type": "object", "properties": {"a": {"type": "integer"}}}}}])");
  // Liste vide : transmise telle quelle ; absente : pas d'outils.
  p->chat("m", messages, std::vector<OutilPtr>{});
  // _outils_pour_json returns no value for an empty list, so the empty array sent here cannot be
  // taken from that result alone.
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
  // A supplied client takes precedence over the URL. The address given here cannot be reached, so
  // any use of it would make the calls below fail.
  ProviderPtr p = client_local("http://ignore.invalid:1", client);
  try {
    p->chat("x", ordered_json::array(), std::nullopt);
    FAIL();
  } catch (const std::exception& e) {
    // Caught as std::exception, so the test fixes the text, with its status suffix, and not the
    // exception type.
    EXPECT_STREQ(e.what(), "model 'x' not found (status code: 404)");
  }
  EXPECT_EQ(p->list()["models"][0]["model"], "a");
  // Deux appels de la fabrique : deux clients distincts.
  auto a = std::dynamic_pointer_cast<OllamaLocalProvider>(client_local(s.url()));
  auto b = std::dynamic_pointer_cast<OllamaLocalProvider>(client_local(s.url()));
  // Sharing one client between providers would let closing one of them cut off the other.
  EXPECT_NE(a->client(), b->client());
  p->close();
  // Closing the provider also closes a client that was passed in, even though the test still holds
  // a reference to it. Sharing ownership keeps the object alive, not open.
  EXPECT_TRUE(client->ferme());
}

// Les schémas ne sont pas reconvertis d'un appel à l'autre, mais tout changement du registre (ajout,
// retrait, remplacement sous le même nom, registre filtré) se voit dès la requête suivante.
TEST(FournisseurLocal, ChangementDuRegistreVuALaRequeteSuivante) {
  FauxServeurHttp s;
  s.repondre("POST", "/api/chat",
             ReponseScriptee::json(R"({"model": "m", "message": {"role": "assistant", "content": "ok"}, "done": true})"));
  ProviderPtr p = client_local(s.url());
  const ordered_json messages = ordered_json::array({{{"role", "user"}, {"content", "salut"}}});
  auto mcp = [](const std::string& nom, const std::string& description) {
    return outil(Outil{.nom = nom, .schema_mcp = ordered_json{{"type", "object"}}, .description_mcp = description});
  };
  // Sends the registry's current tools and flattens the recorded request to "name=description;",
  // so that order, names and content are compared together.
  auto envoyes = [&](const Tools& t) {
    p->chat("m", messages, t.for_llm());
    const ordered_json corps = *json::parse(s.derniere()->corps);
    std::string r;
    for (const auto& f : corps["tools"])
      r += f["function"]["name"].get<std::string>() + "=" + f["function"]["description"].get<std::string>() + ";";
    return r;
  };
  Tools t({mcp("a", "A1"), mcp("b", "B1")});
  EXPECT_EQ(envoyes(t), "a=A1;b=B1;");
  // The second identical call may reuse the converted schemas, and they must come out unchanged.
  EXPECT_EQ(envoyes(t), "a=A1;b=B1;");
  t.add(mcp("c", "C1"));
  EXPECT_EQ(envoyes(t), "a=A1;b=B1;c=C1;");
  t.remove("a");
  EXPECT_EQ(envoyes(t), "b=B1;c=C1;");
  // Replacing a tool under its own name keeps its position: b stays ahead of c, and only its
  // description changes.
  t.add(mcp("b", "B2"));
  EXPECT_EQ(envoyes(t), "b=B2;c=C1;");
  // The filtered registry holds the very same tool object as the full one. Reuse must depend on
  // the whole list, otherwise one registry could receive the other's schemas.
  Tools filtre({t.outil("c")});
  EXPECT_EQ(envoyes(filtre), "c=C1;");
  EXPECT_EQ(envoyes(t), "b=B2;c=C1;");
}

// Plusieurs fils (sous-agents d'un lot sur le client de leur parent) convertissent des listes diverses
// en même temps : chacun reçoit les schémas de sa liste.
TEST(FournisseurLocal, SchemasDepuisPlusieursFils) {
  std::vector<std::vector<OutilPtr>> listes;
  // The lists hold one to four tools (i = 3 gives four, i = 4 gives one again), and each name
  // includes its list number, so a result from the wrong list cannot compare equal.
  for (int i = 0; i < 12; ++i) {
    std::vector<OutilPtr> l;
    for (int j = 0; j <= i % 4; ++j)
      l.push_back(outil(Outil{.nom = "o" + std::to_string(i) + "_" + std::to_string(j), .schema_mcp = ordered_json{{"type", "object"}}}));
    listes.push_back(std::move(l));
  }
  std::vector<ordered_json> attendus;
  // The expected values are computed on one thread by direct conversion, before the shared path is
  // used concurrently.
  for (const auto& l : listes) attendus.push_back(*_outils_pour_json(l));
  // Each thread writes only to its own counter, so no lock is needed, and the total is checked
  // after the joins.
  std::vector<int> erreurs(4, 0);
  std::vector<std::thread> fils;
  for (int f = 0; f < 4; ++f)
    fils.emplace_back([&, f] {
      for (int k = 0; k < 200; ++k) {
        // 5 and 12 have no common factor, so each thread goes through all twelve lists. Thread 1
        // starts with 1, 6, 11, 4, and at the same step the four threads ask for different lists.
        const std::size_t i = (k * 5 + f) % listes.size();
        if (*schemas_outils(listes[i]) != attendus[i]) ++erreurs[f];
      }
    });
  for (auto& f : fils) f.join();
  EXPECT_EQ(erreurs, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace velmora
