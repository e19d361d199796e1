// HTTP « streamable » contre le faux serveur node (tests/fakes/faux_mcp_http.mjs) et le serveur scripté :
// flux autonome établi avant le premier appel, ou muet sans retenir les appels, reprise par
// Last-Event-ID, gros résultat en flux, sessions qui expirent pendant des appels en parallèle.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/pairs_mcp.hpp"
#include "fakes/serveur_http.hpp"
#include "mcp/manager.hpp"
#include "outils/fixtures.hpp"

using namespace velmora::mcp;
using namespace velmora::test;
using Valeur = velmora::json::Valeur;

namespace {

class FluxHttp : public ::testing::Test {
 protected:
  void configurer(const std::string& url) {
    ecrire_fichier(home / ".velmora/mcp.json", Valeur{{"mcpServers", {{"h", {{"url", url}}}}}}.dump());
  }
  HomeTemp home;
};

}  // namespace

// Le flux autonome est établi avant que `start` rende la main : la requête que le serveur envoie pendant
// le premier appel y passe (sans lui, le serveur la garderait et l'appel resterait sans réponse), et le
// client y répond -32601 ; une reprise envoie Last-Event-ID même quand le flux autonome est ouvert ; un
// résultat de plusieurs mégaoctets arrive entier.
TEST_F(FluxHttp, FluxAutonomeRepriseEtGrosResultat) {
  FauxMcpHttp serveur;
  configurer(serveur.url());
  McpManager m;
  ASSERT_TRUE(m.start().empty()) << m.warnings()[0];
  const auto reponse = m.call_tool("h", "elicite", std::nullopt, 20.0);
  auto r = Valeur::parse(reponse);
  EXPECT_EQ(r["error"]["code"], -32601) << reponse;
  EXPECT_EQ(m.call_tool("h", "reprise", std::nullopt, 20.0), "réponse reprise");
  const std::string gros = m.call_tool("h", "gros", Valeur{{"octets", 8 << 20}}, 60.0);
  EXPECT_EQ(gros.size(), std::size_t{8} << 20);
  EXPECT_EQ(gros.find_first_not_of('x'), std::string::npos);
  const std::string journal = m.call_tool("h", "journal");
  // Le GET du flux autonome part avant la liste des outils et le premier appel.
  EXPECT_LT(journal.find("GET\n"), journal.find("POST tools/list")) << journal;
  EXPECT_NE(journal.find("GET Last-Event-ID=e"), std::string::npos) << journal;
  m.stop();
}

// Un flux autonome accepté mais muet (node n'envoie les en-têtes qu'avec le premier octet), ou jamais
// répondu, ne retient ni la connexion ni les appels : ils aboutissent bien avant l'échéance de la
// connexion (90 s), aussi après une nouvelle session. Quand le flux muet s'ouvre enfin (le serveur y
// envoie une requête), la requête y est lue et reçoit sa réponse.
TEST_F(FluxHttp, FluxAutonomeMuetOuSansReponse) {
  for (const std::string mode : {"muet", "sourd"}) {
    SCOPED_TRACE(mode);
    FauxMcpHttp serveur(mode);
    configurer(serveur.url());
    McpManager m;
    ASSERT_TRUE(m.start().empty()) << m.warnings()[0];
    EXPECT_EQ(m.call_tool("h", "echo", Valeur{{"message", "un"}}), "un");
    EXPECT_EQ(m.call_tool("h", "expire"), "expirée");
    EXPECT_EQ(m.call_tool("h", "echo", Valeur{{"message", "deux"}}), "deux");
    if (mode == "muet") {
      auto r = Valeur::parse(m.call_tool("h", "elicite", std::nullopt, 20.0));
      EXPECT_EQ(r["error"]["code"], -32601) << r.dump();
    }
    const std::string journal = m.call_tool("h", "journal");
    // Deux sessions, un flux autonome demandé pour chacune.
    EXPECT_EQ(journal.find("POST initialize"), 0u) << journal;
    EXPECT_NE(journal.find("POST initialize", 1), std::string::npos) << journal;
    EXPECT_NE(journal.find("GET\n", journal.find("POST initialize", 1)), std::string::npos) << journal;
    m.stop();
  }
}

// Dix appels en parallèle contre un serveur qui oublie sa session tous les cinq appels : une nouvelle
// session par expiration vue, et chaque appel aboutit, même renvoyé sur une session qui expire à son tour.
TEST_F(FluxHttp, SessionQuiExpireEncorePendantLesRenvois) {
  std::mutex mx;
  int sessions = 0;
  int expirations = 0;
  int appels = 0;
  std::set<std::string> valides;
  FauxServeurHttp faux;
  faux.garder_connexions(30);
  faux.gestionnaire([&](const RequeteRecue& r) {
    if (r.methode == "DELETE") return ReponseScriptee::texte("", 200);
    if (r.methode == "GET") return ReponseScriptee::texte("", 405);
    const auto msg = Valeur::parse(r.corps);
    std::lock_guard l(mx);
    if (msg.value("method", "") == "initialize") {
      const std::string id = "s" + std::to_string(++sessions);
      valides.insert(id);
      auto rep = ReponseScriptee::json(
          Valeur{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", {{"protocolVersion", "2025-06-18"}, {"capabilities", Valeur::object()}}}}
              .dump());
      rep.entetes.emplace_back("Mcp-Session-Id", id);
      return rep;
    }
    const std::string session = r.entete("Mcp-Session-Id").value_or("");
    if (!valides.count(session)) return ReponseScriptee::texte("", 404);
    if (!msg.contains("id")) return ReponseScriptee::texte("", 202);
    if (msg["method"] == "tools/list")
      return ReponseScriptee::json(Valeur{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", {{"tools", Valeur::array()}}}}.dump());
    if (++appels % 5 == 0) expirations += static_cast<int>(valides.erase(session));
    return ReponseScriptee::json(
        Valeur{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", {{"content", {{{"type", "text"}, {"text", "ok"}}}}}}}.dump());
  });
  configurer(faux.url("/mcp"));
  McpManager m;
  ASSERT_TRUE(m.start().empty()) << m.warnings()[0];
  std::atomic<int> reussis{0};
  std::vector<std::string> echecs;
  std::vector<std::thread> fils;
  for (int i = 0; i < 10; ++i)
    fils.emplace_back([&] {
      for (int k = 0; k < 2; ++k) {
        const std::string r = m.call_tool("h", "t");
        if (r == "ok") {
          ++reussis;
        } else {
          std::lock_guard l(mx);
          echecs.push_back(r);
        }
      }
    });
  for (auto& f : fils) f.join();
  EXPECT_EQ(reussis.load(), 20);
  EXPECT_TRUE(echecs.empty()) << echecs[0];
  // Une nouvelle session par expiration, jamais une par requête renvoyée.
  {
    std::lock_guard l(mx);
    EXPECT_GE(expirations, 1);
    EXPECT_LE(sessions, expirations + 1) << expirations << " expirations";
  }
  m.stop();
}

// Sessions qui expirent à chaque appel, dont la réponse arrive après le 404 de la session suivante :
// ces sessions ont servi, ce ne sont pas des nouvelles sessions vaines. Le premier appel sur chacune des
// trois premières sessions l'efface et n'est répondu qu'une fois une requête sur une session plus
// récente répondue ; les autres reviennent en 404 et passent de session en session. Ni la réponse
// arrivée après le remplacement de sa session, ni celle encore en vol quand le 404 suivant arrive, ne
// doit être tenue pour absente : les quatre appels aboutissent.
TEST_F(FluxHttp, ReponsesTardivesDesSessionsExpirees) {
  std::mutex mx;
  std::condition_variable cv;
  int sessions = 0;
  int expirations = 0;
  int plus_recente_repondue = 0;  // rang de la session la plus récente où une requête a été répondue
  bool echec_vu = false;
  std::set<int> valides;
  FauxServeurHttp faux;
  faux.garder_connexions(30);
  faux.gestionnaire([&](const RequeteRecue& r) {
    if (r.methode == "DELETE") return ReponseScriptee::texte("", 200);
    if (r.methode == "GET") return ReponseScriptee::texte("", 405);
    const auto msg = Valeur::parse(r.corps);
    std::unique_lock l(mx);
    if (msg.value("method", "") == "initialize") {
      valides.insert(++sessions);
      auto rep = ReponseScriptee::json(
          Valeur{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", {{"protocolVersion", "2025-06-18"}, {"capabilities", Valeur::object()}}}}
              .dump());
      rep.entetes.emplace_back("Mcp-Session-Id", "s" + std::to_string(sessions));
      return rep;
    }
    const int session = std::stoi(r.entete("Mcp-Session-Id").value_or("s0").substr(1));
    const auto repondue = [&] {
      plus_recente_repondue = std::max(plus_recente_repondue, session);
      cv.notify_all();
    };
    if (!valides.count(session)) {
      repondue();
      return ReponseScriptee::texte("", 404);
    }
    if (!msg.contains("id")) return ReponseScriptee::texte("", 202);
    if (msg["method"] == "tools/list")
      return ReponseScriptee::json(Valeur{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", {{"tools", Valeur::array()}}}}.dump());
    if (session <= 3) {
      valides.erase(session);
      ++expirations;
      // Borne de garde seulement : un client fautif rapporte un échec, qui libère aussi la réponse.
      cv.wait_for(l, std::chrono::seconds(30), [&] { return plus_recente_repondue > session || echec_vu; });
    }
    repondue();
    return ReponseScriptee::json(
        Valeur{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", {{"content", {{{"type", "text"}, {"text", "ok"}}}}}}}.dump());
  });
  configurer(faux.url("/mcp"));
  McpManager m;
  ASSERT_TRUE(m.start().empty()) << m.warnings()[0];
  std::vector<std::string> echecs;
  std::vector<std::thread> fils;
  for (int i = 0; i < 4; ++i)
    fils.emplace_back([&] {
      const std::string r = m.call_tool("h", "t");
      if (r == "ok") return;
      std::lock_guard l(mx);
      echecs.push_back(r);
      echec_vu = true;
      cv.notify_all();
    });
  for (auto& f : fils) f.join();
  EXPECT_TRUE(echecs.empty()) << echecs[0];
  std::lock_guard l(mx);
  EXPECT_EQ(expirations, 3);
  EXPECT_EQ(sessions, 4);
  m.stop();
}
