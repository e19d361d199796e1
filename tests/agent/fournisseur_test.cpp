#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include <sys/stat.h>

#include "agent/fournisseur_aides.hpp"
#include "agent/fournisseur.hpp"
#include "agent/fournisseur_cloud.hpp"
#include "agent/fournisseur_local.hpp"
#include "agent/historique.hpp"

namespace velmora {
namespace {

using namespace aides_fournisseur;

TEST(CloudErreur, ValeursParDefaut) {
  try {
    throw CloudError("Message seul.");
  } catch (const std::exception& e) {
    auto* c = dynamic_cast<const CloudError*>(&e);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(e.what(), "Message seul.");
    EXPECT_EQ(c->code, "cloud_error");
    EXPECT_EQ(c->status, 0);
  }
}

// L'historique d'un agent part toujours tel qu'il est au moment de l'appel, chez les deux fournisseurs,
// quoi qu'il ait subi depuis l'appel précédent (ajout, remplacement de même taille, retraits, fenêtre
// glissante, réaffectation), y compris quand deux conversations se relaient sur le même fournisseur ;
// chaque appel fait une seule requête, entière.
TEST(Fournisseurs, HistoriqueEcritParIdentite) {
  EnvCloud e;
  FauxServeurHttp s;
  s.repondre("POST", "/api/chat", ReponseScriptee::json(R"({"message": {"role": "assistant", "content": "ok"}})"));
  s.repondre("POST", "/api/cloud/chat",
             ReponseScriptee::sse({{"event: done\ndata: {\"message\": {\"content\": \"ok\"}}\n\n"}}));
  struct Cas {
    ProviderPtr p;
    json::Options forme;
    std::string queue;
  };
  const Cas cas[] = {
      {client_local(s.url()), {}, ", \"stream\": false}"},
      {std::make_shared<VelmoraCloudProvider>(OptionsFournisseurCloud{.base_url = s.url(), .token = "t"}),
       {.ensure_ascii = true}, ", \"stream\": true}"},
  };
  for (const Cas& c : cas) {
    Historique a, b;
    a.push_back({{"role", "system"}, {"content", "règles"}});
    for (int i = 0; i < 40; ++i) a.push_back({{"role", "user"}, {"content", std::string(3000, 'a' + i % 26)}, {"n", i}});
    b.push_back({{"role", "system"}, {"content", "autres règles — é"}});
    const std::vector<std::function<void()>> changements = {
        [] {},
        [&] { a.push_back({{"role", "tool"}, {"content", "résultat"}}); },
        [&] { a.remplacer(0, {{"role", "system"}, {"content", "règlez"}}); },  // même taille
        [&] { b.push_back({{"role", "user"}, {"content", "question"}}); },
        [&] { a.remplacer(39, {{"role", "user"}, {"content", a[39]["content"]}, {"n", 38.0}}); },
        [&] {  // fenêtre glissante : les plus anciennes partent, d'autres arrivent
          for (int k = 0; k < 3; ++k) a.effacer(1);
          a.push_back({{"role", "assistant"}, {"content", "suite"}});
        },
        [&] { a.retenir({true, false, true}); },
        [&] { a.tronquer(10); },
        [&] { b = a.copie(); },
        [&] { a.push_back({{"role", "user"}, {"content", "encore ✓"}}); },
    };
    std::size_t requetes = s.nombre_requetes();
    for (std::size_t k = 0; k < changements.size(); ++k) {
      changements[k]();
      for (const Historique* h : {&a, &b}) {
        EXPECT_EQ(c.p->chat("m", *h, std::nullopt).message["content"], "ok");
        EXPECT_EQ(s.nombre_requetes(), ++requetes) << k;
        EXPECT_EQ(s.derniere()->corps, "{\"model\": \"m\", \"messages\": " + json::dumps(h->json(), c.forme) + c.queue)
            << k;
      }
    }
  }
}

}  // namespace
}  // namespace velmora
