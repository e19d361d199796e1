// Vérifie les aides de test partagées : fixtures, faux programmes, faux serveur HTTP, pseudo-terminal.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>

#include "fakes/serveur_http.hpp"
#include "outils/fixtures.hpp"
#include "outils/pseudo_terminal.hpp"

using namespace velmora::test;
using namespace std::chrono_literals;

TEST(Fixtures, EspaceHomeEtVariablesSontRestaures) {
  const char* home_avant = std::getenv("HOME");
  std::string avant = home_avant ? home_avant : "";
  fs::path garde;
  {
    EspaceTemp e;
    garde = e.racine();
    e.ecrire("a/b.txt", std::string("x\0y", 3));
    EXPECT_EQ(e.lire("a/b.txt"), std::string("x\0y", 3));
    EXPECT_TRUE(e.existe("a"));
    HomeTemp h;
    EXPECT_EQ(std::getenv("HOME"), h.chemin().string());
    VariablesEnv v;
    v.poser("VELMORA_ESSAI_AIDES", "1");
    v.retirer("VELMORA_ESSAI_AIDES");
    EXPECT_EQ(std::getenv("VELMORA_ESSAI_AIDES"), nullptr);
    v.poser("VELMORA_ESSAI_AIDES", "2");
  }
  EXPECT_FALSE(fs::exists(garde));
  EXPECT_EQ(std::getenv("VELMORA_ESSAI_AIDES"), nullptr);
  EXPECT_EQ(std::string(std::getenv("HOME") ? std::getenv("HOME") : ""), avant);
}

TEST(Fixtures, FauxProgrammeEnTeteDuPath) {
  std::string path_avant = std::getenv("PATH");
  {
    FauxProgrammes fp;
    auto p = fp.creer("velmora-faux", "echo faux \"$@\"\n");
    EXPECT_EQ(fp.path().rfind(fp.dossier().string() + ":", 0), 0u);
    PseudoTerminal t(std::vector<std::string>{"velmora-faux", "un"});
    EXPECT_TRUE(t.attendre("faux un"));
    EXPECT_EQ(t.attendre_fin(), 0);
  }
  EXPECT_EQ(std::getenv("PATH"), path_avant);
}

TEST(PseudoTerminal, EchoEtFin) {
  PseudoTerminal t(std::vector<std::string>{"/bin/sh", "-c", "stty -echo; read l; echo \"lu:$l\"; exit 3"});
  t.envoyer("bonjour\r");
  EXPECT_TRUE(t.attendre("lu:bonjour"));
  EXPECT_EQ(t.attendre_fin(), 3);
}

TEST(FauxServeurHttp, EnregistreEtRepondDepuisLeScript) {
  FauxServeurHttp s;
  s.repondre("POST", "/api/chat", ReponseScriptee::json("{\"ok\": true}", 201));
  httplib::Client c("127.0.0.1", s.port());
  auto r = c.Post("/api/chat?x=1", httplib::Headers{{"X-Essai", "v"}}, "{\"a\": 1}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "{\"ok\": true}");
  auto q = s.derniere();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->methode, "POST");
  EXPECT_EQ(q->chemin, "/api/chat");
  EXPECT_EQ(q->parametres.at("x"), "1");
  EXPECT_EQ(q->entete("x-essai"), "v");
  EXPECT_EQ(q->corps, "{\"a\": 1}");
  auto r404 = c.Get("/inconnu");
  ASSERT_TRUE(r404);
  EXPECT_EQ(r404->status, 404);
  EXPECT_EQ(s.nombre_requetes(), 2u);
}

TEST(FauxServeurHttp, FluxMorceauxCoupureEtBlocage) {
  FauxServeurHttp s;
  s.repondre("GET", "/flux", ReponseScriptee::sse({{"data: a\n\n", 0ms}, {"data: b\n\n", 20ms}}));
  auto coupe = ReponseScriptee::sse({{"data: a\n\n", 0ms}});
  coupe.couper = true;
  s.repondre("GET", "/coupe", coupe);
  auto bloque = ReponseScriptee::sse({{"data: a\n\n", 0ms}});
  bloque.bloquer = true;
  s.repondre("GET", "/bloque", bloque);
  httplib::Client c("127.0.0.1", s.port());
  auto r = c.Get("/flux");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "data: a\n\ndata: b\n\n");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/event-stream");
  EXPECT_FALSE(c.Get("/coupe"));
  c.set_read_timeout(0, 300000);
  std::string recu;
  auto rb = c.Get("/bloque", [&](const char* d, size_t n) {
    recu.append(d, n);
    return true;
  });
  EXPECT_FALSE(rb);
  EXPECT_EQ(recu, "data: a\n\n");
}
