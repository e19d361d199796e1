#include "mcp/transport_http.hpp"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/pairs_mcp.hpp"
#include "fakes/serveur_http.hpp"
#include "fakes/serveur_mcp.hpp"
#include "mcp/manager.hpp"
#include "outils/fixtures.hpp"
#include "outils/observation.hpp"
#include "outils/tls.hpp"

using namespace velmora::mcp;
using namespace velmora::test;
using Valeur = velmora::json::Valeur;
using namespace std::chrono;

namespace {

// Sockets TCP de ce processus encore connectés au port `port` (côté client).
int sockets_vers(int port) {
  std::set<std::string> miens;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto cible = fs::read_symlink(e.path(), ec).string();
    if (cible.rfind("socket:[", 0) == 0) miens.insert(cible.substr(8, cible.size() - 9));
  }
  int n = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream f(table);
    std::string ligne;
    std::getline(f, ligne);  // en-tête
    while (std::getline(f, ligne)) {
      std::istringstream in(ligne);
      std::string sl, local, distant, etat, files, minuterie, retrans, uid, delai, inode;
      in >> sl >> local >> distant >> etat >> files >> minuterie >> retrans >> uid >> delai >> inode;
      auto p = distant.rfind(':');
      if (p == std::string::npos || std::stoi(distant.substr(p + 1), nullptr, 16) != port) continue;
      if (miens.count(inode)) ++n;
    }
  }
  return n;
}

class TransportHttp : public ::testing::Test {
 protected:
  void configurer(const std::string& url) {
    ecrire_fichier(home / ".velmora/mcp.json", Valeur{{"mcpServers", {{"h", {{"url", url}}}}}}.dump());
  }
  HomeTemp home;
};

}  // namespace

// Flux d'un appel coupé après un événement numéroté : reprise par GET + Last-Event-ID après le délai
// `retry` annoncé ; les événements rejoués déjà vus et les réponses à des requêtes finies sont écartés.
TEST_F(TransportHttp, RepriseDUnFluxCoupe) {
  std::mutex m;
  steady_clock::time_point coupe, repris;
  ServeurMcp serveur(
      [&](const RequeteRecue&, const Valeur& msg) {
        if (msg["params"]["name"] == "un") return ReponseScriptee::json(resultat_texte(msg["id"], "un").dump());
        {
          std::lock_guard l(m);
          coupe = steady_clock::now();
        }
        auto rep = ReponseScriptee::sse({{"retry: 300\n\n" + evenement("e1", requete_serveur("p1", "ping")), {}}});
        rep.couper = true;  // connexion rompue, sans fin de flux
        return rep;
      },
      [&](const RequeteRecue& r) {
        if (!r.entete("Last-Event-ID")) return ReponseScriptee::texte("", 405);
        {
          std::lock_guard l(m);
          repris = steady_clock::now();
        }
        // Rejoue l'événement e1 (déjà vu), la réponse à l'appel fini (id 3), puis la réponse attendue ;
        // le flux reste ouvert ensuite.
        auto rep = ReponseScriptee::sse({{evenement("e1", requete_serveur("p1", "ping")) +
                                              evenement("e0", resultat_texte(3, "rejouée")) +
                                              evenement("e2", resultat_texte(4, "deux")),
                                          {}}});
        rep.bloquer = true;
        return rep;
      });
  configurer(serveur.url());
  McpManager mgr;
  ASSERT_TRUE(mgr.start().empty()) << mgr.warnings()[0];
  EXPECT_EQ(mgr.call_tool("h", "un"), "un");
  EXPECT_EQ(mgr.call_tool("h", "deux"), "deux");
  {
    std::lock_guard l(m);
    EXPECT_GE(repris - coupe, milliseconds(300));
  }
  std::vector<RequeteRecue> reprises;
  for (auto& r : serveur.faux.requetes())
    if (r.methode == "GET" && r.entete("Last-Event-ID")) reprises.push_back(r);
  ASSERT_EQ(reprises.size(), 1u);
  EXPECT_EQ(*reprises[0].entete("Last-Event-ID"), "e1");
  EXPECT_EQ(reprises[0].entete("Accept").value_or(""), "text/event-stream");
  EXPECT_EQ(reprises[0].entete("Mcp-Session-Id").value_or(""), "s1");
  EXPECT_EQ(reprises[0].entete("MCP-Protocol-Version").value_or(""), "2025-06-18");
  // Le ping rejoué n'a reçu qu'une réponse.
  ASSERT_TRUE(serveur.attendre_reponses(1));
  auto reponses = serveur.reponses_client();
  ASSERT_EQ(reponses.size(), 1u);
  EXPECT_EQ(reponses[0].dump(), R"({"jsonrpc":"2.0","id":"p1","result":{}})");
  mgr.stop();
  EXPECT_EQ(sockets_vers(serveur.faux.port()), 0);
}

// Sans chemin de retour, l'appel échoue avec « réponse MCP absente ».
TEST_F(TransportHttp, RepriseImpossible) {
  struct Cas {
    const char* nom;
    std::string flux;                 // flux de l'appel (fini sans réponse)
    ReponseScriptee reprise;          // réponse aux GET de reprise
    std::size_t reprises_attendues;
  } cas[] = {
      {"sans id d'événement", evenement("", requete_serveur("p", "ping")), ReponseScriptee::texte("", 200), 0},
      {"reprise refusée (405)", "retry: 10\n\n" + evenement("a1", requete_serveur("p", "ping")),
       ReponseScriptee::texte("", 405), 1},
      {"reprises sans rien de neuf", "retry: 10\n\n" + evenement("a1", requete_serveur("p", "ping")),
       ReponseScriptee::sse({{": rien\n\n", {}}}), 2},
      {"délai de reprise plus long que l'appel",
       "retry: 60000\n\n" + evenement("a1", requete_serveur("p", "ping")), ReponseScriptee::texte("", 200), 0},
  };
  for (auto& c : cas) {
    SCOPED_TRACE(c.nom);
    ServeurMcp serveur([&](const RequeteRecue&, const Valeur&) { return ReponseScriptee::sse({{c.flux, {}}}); },
                       [&](const RequeteRecue& r) {
                         return r.entete("Last-Event-ID") ? c.reprise : ReponseScriptee::texte("", 405);
                       });
    configurer(serveur.url());
    McpManager mgr;
    ASSERT_TRUE(mgr.start().empty()) << mgr.warnings()[0];
    EXPECT_EQ(mgr.call_tool("h", "t", std::nullopt, 5.0), R"({"error": "réponse MCP absente"})");
    std::size_t reprises = 0;
    for (auto& r : serveur.faux.requetes()) reprises += r.methode == "GET" && r.entete("Last-Event-ID");
    EXPECT_EQ(reprises, c.reprises_attendues);
    mgr.stop();
  }
}

// Un serveur qui meurt au milieu d'une réponse : l'erreur de l'appel dit la cause en français, sans le
// texte anglais de libcurl.
TEST_F(TransportHttp, ServeurCoupeAuMilieuDeLaReponse) {
  ServeurMcp serveur([](const RequeteRecue&, const Valeur&) {
    ReponseScriptee r;
    r.morceaux = {{"{\"jsonrpc\": \"2.0\", ", {}}};
    r.couper = true;
    return r;
  });
  configurer(serveur.url());
  McpManager mgr;
  ASSERT_TRUE(mgr.start().empty()) << mgr.warnings()[0];
  EXPECT_EQ(mgr.call_tool("h", "t", std::nullopt, 5.0),
            R"({"error": "erreur HTTP : le serveur a fermé la connexion avant la fin de la réponse"})");
  mgr.stop();
}

// Les requêtes du serveur arrivent sur le flux autonome (GET), ouvert après la poignée de main :
// `ping` reçoit {}, une méthode non prise en charge l'erreur -32601, et l'appel qui les attendait aboutit.
TEST_F(TransportHttp, RequetesDuServeurSurLeFluxAutonome) {
  ServeurMcp* s = nullptr;
  ServeurMcp serveur(
      [&](const RequeteRecue&, const Valeur& msg) {
        if (!s->attendre_reponses(2)) return ReponseScriptee::texte("aucune réponse du client", 500);
        std::vector<std::string> vues;
        for (auto& r : s->reponses_client()) vues.push_back(r.dump());
        std::sort(vues.begin(), vues.end());
        return ReponseScriptee::json(resultat_texte(msg["id"], vues[0] + "\n" + vues[1]).dump());
      },
      [&](const RequeteRecue&) {
        auto rep = ReponseScriptee::sse(
            {{evenement("g0", {{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", {{"level", "info"}}}}) +
                  evenement("g1", requete_serveur("p1", "ping")) +
                  evenement("g2", requete_serveur("p2", "elicitation/create")),
              {}}});
        rep.bloquer = true;
        return rep;
      });
  s = &serveur;
  configurer(serveur.url());
  McpManager mgr;
  ASSERT_TRUE(mgr.start().empty()) << mgr.warnings()[0];
  EXPECT_EQ(mgr.call_tool("h", "t", std::nullopt, 20.0),
            "{\"jsonrpc\":\"2.0\",\"id\":\"p1\",\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":\"p2\",\"error\":{\"code\":-32601,\"message\":\"Method not found\"}}");
  auto get = serveur.faux.requetes();
  get.erase(std::remove_if(get.begin(), get.end(), [](auto& r) { return r.methode != "GET"; }), get.end());
  ASSERT_EQ(get.size(), 1u);
  EXPECT_EQ(get[0].entete("Accept").value_or(""), "text/event-stream");
  EXPECT_EQ(get[0].entete("Mcp-Session-Id").value_or(""), "s1");
  EXPECT_FALSE(get[0].entete("Last-Event-ID"));
  mgr.stop();
  EXPECT_EQ(sockets_vers(serveur.faux.port()), 0);
}

// Une session que le serveur ne connaît plus (404, ou 400 « No valid session ID ») : une nouvelle
// session (`initialize` sans en-tête de session), puis la requête renvoyée une fois.
TEST_F(TransportHttp, NouvelleSessionQuandLaSessionExpire) {
  ReponseScriptee refus[] = {
      ReponseScriptee::json(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32001,"message":"Session not found"}})", 404),
      ReponseScriptee::json(
          R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Bad Request: No valid session ID provided"}})", 400),
  };
  for (auto& refuse : refus) {
    SCOPED_TRACE(refuse.statut);
    ServeurMcp serveur([](const RequeteRecue& r, const Valeur& msg) {
      return ReponseScriptee::json(resultat_texte(msg["id"], *r.entete("Mcp-Session-Id")).dump());
    });
    configurer(serveur.url());
    McpManager mgr;
    ASSERT_TRUE(mgr.start().empty()) << mgr.warnings()[0];
    EXPECT_EQ(mgr.call_tool("h", "t"), "s1");
    serveur.faux.oublier_requetes();
    serveur.expirer(refuse);
    EXPECT_EQ(mgr.call_tool("h", "t"), "s2");
    EXPECT_EQ(mgr.call_tool("h", "t"), "s2");
    EXPECT_EQ(serveur.initialisations(), 2);
    std::vector<RequeteRecue> posts;
    for (auto& r : serveur.faux.requetes())
      if (r.methode == "POST") posts.push_back(r);
    ASSERT_EQ(posts.size(), 5u);  // appel refusé, initialize, initialized, appel renvoyé, appel suivant
    EXPECT_EQ(posts[0].entete("Mcp-Session-Id").value_or(""), "s1");
    EXPECT_EQ(Valeur::parse(posts[1].corps)["method"], "initialize");
    EXPECT_FALSE(posts[1].entete("Mcp-Session-Id"));
    EXPECT_EQ(Valeur::parse(posts[2].corps).dump(), R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(posts[2].entete("Mcp-Session-Id").value_or(""), "s2");
    EXPECT_EQ(posts[3].corps, posts[0].corps);  // la même requête, même id
    EXPECT_EQ(posts[3].entete("Mcp-Session-Id").value_or(""), "s2");
    EXPECT_EQ(posts[3].entete("MCP-Protocol-Version").value_or(""), "2025-06-18");
    mgr.stop();
  }
}

// Un serveur qui oublie chaque session dès le premier appel : les nouvelles sessions sont bornées (deux
// de suite sans qu'aucune requête y aboutisse), puis l'échec HTTP est rapporté.
TEST_F(TransportHttp, NouvellesSessionsBorneesQuandToutExpire) {
  ServeurMcp* s = nullptr;
  ServeurMcp serveur([&](const RequeteRecue&, const Valeur&) {
    s->expirer(ReponseScriptee::texte("", 404));
    return ReponseScriptee::texte("", 404);
  });
  s = &serveur;
  configurer(serveur.url());
  McpManager mgr;
  ASSERT_TRUE(mgr.start().empty()) << mgr.warnings()[0];
  EXPECT_EQ(mgr.call_tool("h", "t"), R"({"error": "erreur HTTP 404"})");
  EXPECT_EQ(serveur.initialisations(), 3);
  mgr.stop();
}

// Appels successifs : une seule connexion TCP côté serveur ; aucune socket ne reste après l'arrêt.
TEST_F(TransportHttp, UneConnexionGardeePourLesRequetes) {
  ServeurMcp serveur([](const RequeteRecue&, const Valeur& msg) {
    return ReponseScriptee::sse({{evenement("", resultat_texte(msg["id"], "ok")), {}}});
  });
  // Sur une machine chargée, plus d'une seconde peut séparer deux appels : le serveur ne doit pas
  // fermer la connexion inactive entre-temps.
  serveur.faux.garder_connexions(30);
  configurer(serveur.url());
  McpManager mgr;
  ASSERT_TRUE(mgr.start().empty()) << mgr.warnings()[0];
  for (int i = 0; i < 30; ++i) ASSERT_EQ(mgr.call_tool("h", "t"), "ok");
  std::set<int> ports;
  std::size_t posts = 0;
  for (auto& r : serveur.faux.requetes())
    if (r.methode == "POST") {
      ++posts;
      ports.insert(r.port_client);
    }
  EXPECT_EQ(posts, 33u);
  // Une seule connexion d'ordinaire ; sur une machine très chargée, il arrive qu'une connexion soit
  // rouverte en route. Une connexion par appel en donnerait plus de trente.
  EXPECT_LE(ports.size(), 3u);
  mgr.stop();
  EXPECT_EQ(sockets_vers(serveur.faux.port()), 0);
}

// Une réponse en flux dont les lignes finissent par un CR seul, la dernière comprise, puis la fin du flux.
TEST_F(TransportHttp, FluxAuxLignesFiniesParCr) {
  ServeurMcp serveur([](const RequeteRecue&, const Valeur& msg) {
    return ReponseScriptee::sse({{"event: message\rdata: " + resultat_texte(msg["id"], "ok").dump() + "\r", {}}});
  });
  configurer(serveur.url());
  McpManager mgr;
  ASSERT_TRUE(mgr.start().empty()) << mgr.warnings()[0];
  EXPECT_EQ(mgr.call_tool("h", "t", std::nullopt, 10.0), "ok");
  mgr.stop();
}

// Pair réel : server-everything en HTTPS (AC de test). Une connexion pour les requêtes et une pour le
// flux autonome ; la session survit au redémarrage du serveur (nouvelle session) ; rien ne reste après
// l'arrêt.
TEST_F(TransportHttp, EverythingEnHttps) {
  DossierTemp dossier;
  auto certs = generer_certificats(dossier.chemin());
  EverythingHttp::Options o{0, certs.cert.string(), certs.cle.string()};
  auto serveur = std::make_unique<EverythingHttp>(o);
  o.port = serveur->port();
  configurer(serveur->url());
  McpManager mgr(McpManager::Delais{}, certs.ca_pem);
  ASSERT_TRUE(mgr.start().empty()) << mgr.warnings()[0];
  ASSERT_TRUE(attendre_que([&] { return sockets_vers(o.port) == 2; }, seconds(5))) << sockets_vers(o.port);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(mgr.call_tool("h", "echo", Valeur{{"message", std::to_string(i)}}), "Echo: " + std::to_string(i));
  // Les connexions resservent. Un appel rend son résultat dès que l'événement arrive, avant que la
  // réponse en flux de sa requête soit finie : sur une machine chargée, l'appel suivant trouve parfois
  // la connexion encore occupée et en ouvre une seconde, qui reste ensuite dans la réserve. Une
  // connexion par appel en donnerait plus de vingt.
  const int ouvertes = sockets_vers(o.port);
  EXPECT_GE(ouvertes, 2);
  EXPECT_LE(ouvertes, 3);

  serveur.reset();
  serveur = std::make_unique<EverythingHttp>(o);
  EXPECT_EQ(mgr.call_tool("h", "echo", Valeur{{"message", "encore"}}), "Echo: encore");
  mgr.stop();
  EXPECT_EQ(sockets_vers(o.port), 0);
}

// Sans l'AC de test, le certificat du serveur est refusé.
TEST_F(TransportHttp, CertificatInconnuRefuse) {
  DossierTemp dossier;
  auto certs = generer_certificats(dossier.chemin());
  EverythingHttp serveur(EverythingHttp::Options{0, certs.cert.string(), certs.cle.string()});
  configurer(serveur.url());
  McpManager mgr;
  auto avert = mgr.start();
  ASSERT_EQ(avert.size(), 1u);
  EXPECT_EQ(avert[0], "MCP « h » : erreur HTTP : certificat du serveur refusé");
}

// Un serveur qui renvoie de `/mcp` à `/mcp/` par 307 ou 308 : chaque requête y est suivie avec sa méthode,
// son corps et ses en-têtes (même origine), au plus quelques fois.
TEST_F(TransportHttp, RedirectionVersLaMemeOrigineSuivie) {
  ServeurMcp serveur([](const RequeteRecue& r, const Valeur& msg) {
    return ReponseScriptee::json(resultat_texte(msg["id"], r.chemin).dump());
  });
  serveur.faux.repondre("POST", "/mcp", ReponseScriptee::redirection(serveur.faux.url("/mcp/"), 307));
  serveur.faux.repondre("GET", "/mcp", ReponseScriptee::redirection("/mcp/", 308));
  serveur.faux.repondre("DELETE", "/mcp", ReponseScriptee::redirection("/mcp/", 307));
  serveur.faux.repondre("POST", "/boucle", ReponseScriptee::redirection("/boucle", 307));
  ecrire_fichier(home / ".velmora/mcp.json",
                 Valeur{{"mcpServers",
                         {{"h", {{"url", serveur.url()}, {"headers", {{"Authorization", "Bearer jeton"}}}}},
                          {"boucle", {{"url", serveur.faux.url("/boucle")}}}}}}
                     .dump());
  McpManager mgr;
  auto avert = mgr.start();
  ASSERT_EQ(avert.size(), 1u);
  EXPECT_EQ(avert[0], "MCP « boucle » : erreur HTTP : trop de redirections (plus de 3)");
  EXPECT_EQ(mgr.call_tool("h", "t"), "/mcp/");
  mgr.stop();
  auto requetes = serveur.faux.requetes();
  std::set<std::string> suivies;
  for (std::size_t i = 0; i < requetes.size(); ++i) {
    const auto& r = requetes[i];
    if (r.chemin != "/mcp/") continue;
    suivies.insert(r.methode);
    // Le saut précédent de la même connexion : la même requête vers `/mcp`.
    auto avant = std::find_if(requetes.rbegin() + static_cast<long>(requetes.size() - i), requetes.rend(),
                              [&](const RequeteRecue& x) { return x.port_client == r.port_client; });
    ASSERT_NE(avant, requetes.rend());
    EXPECT_EQ(avant->chemin, "/mcp");
    EXPECT_EQ(avant->methode, r.methode);
    EXPECT_EQ(avant->corps, r.corps);
    EXPECT_EQ(r.entete("Authorization").value_or(""), "Bearer jeton");
  }
  EXPECT_EQ(suivies, (std::set<std::string>{"POST", "GET", "DELETE"}));
}

// Une redirection vers une autre origine est refusée, sans que rien n'y parte ; une redirection qui
// changerait la méthode d'un POST (301, 302, 303) reste une erreur.
TEST_F(TransportHttp, RedirectionsRefusees) {
  FauxServeurHttp autre;
  autre.gestionnaire([](const RequeteRecue&) { return ReponseScriptee::texte("", 200); });
  struct Cas {
    ReponseScriptee reponse;
    std::string avertissement;
  } cas[] = {
      {ReponseScriptee::redirection(autre.url("/mcp"), 307),
       "MCP « h » : erreur HTTP : redirection refusée : " + autre.url("/mcp")},
      {ReponseScriptee::redirection("/mcp/", 301), "MCP « h » : erreur HTTP 301"},
      {ReponseScriptee::redirection("/mcp/", 302), "MCP « h » : erreur HTTP 302"},
      {ReponseScriptee::redirection("/mcp/", 303), "MCP « h » : erreur HTTP 303"},
  };
  for (auto& c : cas) {
    SCOPED_TRACE(c.reponse.statut);
    FauxServeurHttp faux;
    faux.repondre("POST", "/mcp", c.reponse);
    ecrire_fichier(home / ".velmora/mcp.json",
                   Valeur{{"mcpServers",
                           {{"h", {{"url", faux.url("/mcp")}, {"headers", {{"Authorization", "Bearer jeton"}}}}}}}}
                       .dump());
    McpManager mgr;
    auto avert = mgr.start();
    ASSERT_EQ(avert.size(), 1u);
    EXPECT_EQ(avert[0], c.avertissement);
    mgr.stop();
    EXPECT_EQ(faux.nombre_requetes(), 1u);
  }
  EXPECT_EQ(autre.nombre_requetes(), 0u);
}
