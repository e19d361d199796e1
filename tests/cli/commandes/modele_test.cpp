#include "cli/commandes/modele.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/commandes/banc.hpp"
#include "fakes/serveur_http.hpp"
#include "outils/fixtures.hpp"

namespace velmora::commandes {
namespace {

using test::FauxServeurHttp;
using test::ReponseScriptee;
using test_banc::Banc;
using test_banc::Json;

TEST(ModeleNoms, LectureDesReponsesDeListe) {
  struct Cas {
    Json reponse;
    std::vector<std::string> noms;
  };
  const Cas cas[] = {
      {Json(), {}},
      {Json::object(), {}},
      {Json{{"models", nullptr}}, {}},
      {Json{{"models", Json::array({"a", "", "a"})}}, {"a", "", "a"}},
      {Json{{"models", Json::array({Json{{"model", ""}, {"name", "n"}}, Json{{"model", "m"}, {"name", "x"}},
                                    Json::object(), Json{{"name", 7}}, 12})}},
       {"n", "m", "7"}},
  };
  for (const auto& c : cas) EXPECT_EQ(iter_ollama_model_names(c.reponse), c.noms) << c.reponse.dump();
}

// Un serveur Ollama et un service cloud factices pour les listes de modèles.
struct BancModeles {
  test::VariablesEnv env;
  FauxServeurHttp ollama;
  FauxServeurHttp cloud;
  std::unique_ptr<Banc> b;
  explicit BancModeles(const std::string& modele = "m") {
    env.poser("VELMORA_CLOUD_URL", cloud.url());
    env.retirer("VELMORA_CLOUD_TOKEN");
    env.poser("VELMORA_SECRET_STORE", "file");
    b = std::make_unique<Banc>(std::vector<std::string>{"read"}, [&](OptionsAgent& o) {
      o.host = ollama.url();
      o.model = modele;
    });
    b->session->model.set(modele);
  }
  void locaux(std::vector<std::string> noms) {
    Json m = Json::array();
    for (auto& n : noms) m.push_back(Json{{"model", n}});
    ollama.repondre("GET", "/api/tags", ReponseScriptee::json(Json{{"models", m}}.dump()));
  }
  void nuage(std::vector<std::string> noms) {
    cloud.repondre("GET", "/api/public/models", ReponseScriptee::json(Json{{"models", noms}}.dump()));
  }
};

TEST(ModeleCommande, AfficheListeEtBascule) {
  BancModeles m("ministral-3:3b");
  m.locaux({"ministral-3:3b", "qwen3:8b", "kimi-k3"});
  m.nuage({"kimi-k3", "glm-5.3"});
  auto s = m.b->lancer("/model");
  EXPECT_EQ(s.out, "Modèle: ministral-3:3b\n\n");
  EXPECT_EQ(m.ollama.nombre_requetes(), 0u);

  s = m.b->lancer("/model LIST encore");
  EXPECT_EQ(s.out,
            "[■] Modèles\n\n  LOCAL\n    ministral-3:3b ◀ actif\n    qwen3:8b\n    kimi-k3\n\n  CLOUD\n    kimi-k3\n"
            "    glm-5.3\n\n");

  // Un nom connu des deux côtés : local.
  s = m.b->lancer("/model kimi-k3 x");
  EXPECT_EQ(s.err, "");
  EXPECT_NE(s.out.find("Modèle → kimi-k3\n\n"), std::string::npos);
  EXPECT_EQ(m.b->session->model.get(), "kimi-k3");
  EXPECT_EQ(m.b->agent->model, "kimi-k3");
  EXPECT_FALSE(m.b->agent->_cloud.load());
  // Seulement dans le cloud, puis un nom du catalogue en capitales avec une étiquette.
  m.b->lancer("/model glm-5.3");
  EXPECT_TRUE(m.b->agent->_cloud.load());
  m.b->lancer("/model qwen3:8b");
  EXPECT_FALSE(m.b->agent->_cloud.load());
  m.b->lancer("/model GLM-5.2:q4");
  EXPECT_TRUE(m.b->agent->_cloud.load());
  EXPECT_EQ(m.b->agent->model, "GLM-5.2:q4");

  // Inconnu : rien ne change, pas de redessin.
  s = m.b->lancer("/model inconnu");
  EXPECT_EQ(s.err, "Modèle inconnu: inconnu\n");
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(m.b->agent->model, "GLM-5.2:q4");
}

TEST(ModeleCommande, ServeurLocalArrete) {
  BancModeles m;
  m.nuage({});
  m.ollama.arreter();
  auto s = m.b->lancer("/model list");
  EXPECT_EQ(s.err.rfind("Ollama local inaccessible: ", 0), 0u) << s.err;
  EXPECT_NE(s.out.find("    (aucun modèle — ollama pull ministral-3:3b)"), std::string::npos);
  EXPECT_NE(s.out.find("    (aucun modèle cloud — /cloud login)"), std::string::npos);
  s = m.b->lancer("/model kimi-k3");
  EXPECT_NE(s.out.find("Modèle → kimi-k3"), std::string::npos);
  EXPECT_TRUE(m.b->agent->_cloud.load());
  s = m.b->lancer("/model local-seulement");
  EXPECT_NE(s.err.find("Modèle inconnu: local-seulement"), std::string::npos);
}

TEST(ModeleDemarrage, ChoixDuClient) {
  struct Cas {
    std::string modele;
    std::vector<std::string> locaux;
    bool serveur;
    bool cloud;
  };
  const Cas cas[] = {
      {"kimi-k3", {"kimi-k3"}, true, false},
      {"kimi-k3", {"kimi-k3:latest", "KIMI-K3"}, true, true},
      {"kimi-k3", {}, false, true},
      {"qwen3:8b", {}, false, false},
  };
  for (const auto& c : cas) {
    BancModeles m(c.modele);
    m.locaux(c.locaux);
    if (!c.serveur) m.ollama.arreter();
    choisir_mode_demarrage(*m.b->session);
    EXPECT_EQ(m.b->agent->_cloud.load(), c.cloud) << c.modele;
    if (c.modele == "qwen3:8b") EXPECT_EQ(m.ollama.nombre_requetes(), 0u);
  }
}

}  // namespace
}  // namespace velmora::commandes
