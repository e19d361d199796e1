#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "agent/erreurs_modele.hpp"
#include "agent/ollama.hpp"
#include "fakes/serveur_http.hpp"
#include "socle/json.hpp"

namespace velmora::ollama {
namespace {

using ordered_json = velmora::json::Valeur;
using test::FauxServeurHttp;
using test::ReponseScriptee;

TEST(Ollama, AdresseDeBase) {
  struct Cas {
    const char* hote;
    const char* attendu;
  };
  const Cas cas[] = {
      {"", "http://127.0.0.1:11434"},
      {"127.0.0.1", "http://127.0.0.1:11434"},
      {"localhost:1234", "http://localhost:1234"},
      {"http://Exemple.org", "http://exemple.org:80"},
      {"https://exemple.org", "https://exemple.org:443"},
      {"http://127.0.0.1:11434/", "http://127.0.0.1:11434"},
      {"http://hote:8080/chemin/", "http://hote:8080/chemin"},
      {"[::1]:9000", "http://[::1]:9000"},
      {"::1", "http://[::1]:11434"},
      {" 0.0.0.0 ", "http://0.0.0.0:11434"},
  };
  for (const auto& c : cas) EXPECT_EQ(normaliser_hote(c.hote), c.attendu) << c.hote;
}

TEST(Ollama, ChatSansFluxEtListe) {
  FauxServeurHttp s;
  s.repondre("POST", "/api/chat",
             ReponseScriptee::json(R"({"model": "m", "done": true, "message": {"role": "assistant", "content": "",
               "tool_calls": [{"function": {"name": "read", "arguments": {"path": "a.txt"}}}]}, "eval_count": 3})"));
  s.repondre("GET", "/api/tags", ReponseScriptee::json(R"({"models": [{"name": "a:1", "model": "a:1"}]})"));
  Client c(s.url());
  const ordered_json messages = ordered_json::array({{{"role", "user"}, {"content", "lis é"}}});
  const ordered_json outils = ordered_json::array({{{"type", "function"}}});
  ordered_json r = c.chat("ministral-3:3b", messages, outils);
  EXPECT_EQ(r["message"]["tool_calls"][0]["function"]["arguments"]["path"], "a.txt");
  auto req = s.derniere();
  ASSERT_TRUE(req);
  EXPECT_EQ(req->entete("Content-Type"), "application/json");
  auto corps = json::parse(req->corps);
  ASSERT_TRUE(corps);
  EXPECT_EQ((*corps)["model"], "ministral-3:3b");
  EXPECT_EQ((*corps)["messages"], messages);
  EXPECT_EQ((*corps)["tools"], outils);
  EXPECT_EQ((*corps)["stream"], false);
  // Sans outils : pas de membre `tools` ; un message sans `content` en reçoit un vide.
  s.repondre("POST", "/api/chat", ReponseScriptee::json(R"({"message": {"role": "assistant"}})"));
  r = c.chat("m", messages, std::nullopt);
  EXPECT_EQ(r["message"]["content"], "");
  EXPECT_FALSE(json::parse(s.derniere()->corps)->contains("tools"));
  EXPECT_EQ(c.list()["models"][0]["model"], "a:1");
}

TEST(Ollama, TextesDErreur) {
  FauxServeurHttp s;
  Client c(s.url());
  struct Cas {
    ReponseScriptee rep;
    std::string attendu;
  };
  const Cas cas[] = {
      {ReponseScriptee::json(R"({"error": "model 'x' not found"})", 404), "model 'x' not found (status code: 404)"},
      {ReponseScriptee::texte("boum", 500), "boum (status code: 500)"},
      {ReponseScriptee::json(R"({"error": "invalid character 'x' in string literal"})", 400),
       "invalid character 'x' in string literal (status code: 400)"},
  };
  for (const auto& _cas : cas) {
    s.repondre("POST", "/api/chat", _cas.rep);
    try {
      c.chat("x", ordered_json::array(), std::nullopt);
      ADD_FAILURE() << "pas d'erreur pour " << _cas.attendu;
    } catch (const ErreurReponse& e) {
      EXPECT_EQ(std::string(e.what()), _cas.attendu);
      EXPECT_EQ(e.status_code, _cas.rep.statut);
    }
  }
}

TEST(Ollama, PortRefuse) {
  std::string url;
  {
    FauxServeurHttp s;
    url = s.url();
  }
  Client c(url);
  try {
    c.list();
    FAIL();
  } catch (const ErreurConnexion& e) {
    // La cause est en français seul, dans la phrase du client ; l'indice la reconnaît toujours.
    const std::string m = e.what();
    EXPECT_EQ(m.rfind("Failed to connect to Ollama (connexion refusée). Please check", 0), 0u) << m;
    for (const char* anglais : {"Couldn't", "Connection refused", "after "}) EXPECT_EQ(m.find(anglais), std::string::npos) << m;
    EXPECT_EQ(ask_error_hint(e, "m"), "Démarre Ollama (ollama serve), puis réessaie.");
  }
}

TEST(Ollama, FermetureDepuisUnAutreFil) {
  FauxServeurHttp s;
  ReponseScriptee lente = ReponseScriptee::json("{}");
  lente.attente = std::chrono::seconds(20);
  s.repondre("POST", "/api/chat", lente);
  Client c(s.url());
  auto appel = std::async(std::launch::async, [&] { c.chat("m", ordered_json::array(), std::nullopt); });
  ASSERT_TRUE(s.attendre_requetes(1));
  const auto debut = std::chrono::steady_clock::now();
  c.close();
  // Sans la fermeture, l'appel durerait les 20 s du serveur : la limite, bien en deçà, reste large pour
  // une machine chargée.
  ASSERT_EQ(appel.wait_for(std::chrono::seconds(12)), std::future_status::ready);
  EXPECT_THROW(appel.get(), ErreurConnexion);
  EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(12));
  // Fermé : les appels suivants échouent sans rien envoyer.
  EXPECT_THROW(c.list(), ErreurConnexion);
  EXPECT_EQ(s.nombre_requetes(), 1u);
}

}  // namespace
}  // namespace velmora::ollama
