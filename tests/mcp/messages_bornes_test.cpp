// Messages sans fin venus d'un serveur MCP : une ligne stdio, un corps HTTP, une ligne d'événement qui
// ne finissent jamais. L'échec vient vite, en français, la mémoire reste sous la borne d'un message (plus
// une marge), rien ne s'arrête net ; un appel dont l'attente a pris fin arrête son transfert.
#include <csignal>
#include <functional>

#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/registre.hpp"
#include "fakes/pairs_mcp.hpp"
#include "fakes/serveur_mcp.hpp"
#include "mcp/manager.hpp"
#include "mcp/message_json.hpp"
#include "mcp/wrappers.hpp"
#include "outils/fixtures.hpp"
#include "outils/memoire.hpp"
#include "outils/observation.hpp"

using namespace velmora::mcp;
using namespace velmora::test;
using Valeur = velmora::json::Valeur;
using namespace std::chrono;

namespace {

// Mémoire admise pour un message entier : le message, plus ce que ThreadSanitizer tient à côté de
// chaque octet écrit (son ombre), plus une marge (tampons de lecture, bibliothèques, ombre d'ASan).
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t FACTEUR_OMBRE = 5;
#else
constexpr std::size_t FACTEUR_OMBRE = 1;
#endif
constexpr std::size_t MARGE = std::size_t{32} << 20;
constexpr std::size_t BORNE = MAX_MESSAGE * FACTEUR_OMBRE + MARGE;
// Échéances des essais : largement assez pour lire un message entier, bien trop peu pour en finir
// un sans fin.
constexpr double DELAI = 20.0;

// Le texte d'un appel qui a échoué (textes sans guillemet ni barre oblique inverse).
std::string erreur(const std::string& texte) { return "{\"error\": \"" + texte + "\"}"; }

// Pid des enfants vivants du test dont la ligne de commande contient `fragment`.
std::vector<int> enfants(const std::string& fragment) {
  std::vector<int> r;
  for (const auto& p : enfants_du_test())
    if (p.commande.find(fragment) != std::string::npos) r.push_back(p.pid);
  return r;
}

class MessagesBornes : public ::testing::Test {
 protected:
  void configurer(const Valeur& serveur) {
    ecrire_fichier(home / ".velmora/mcp.json", Valeur{{"mcpServers", {{"s", serveur}}}}.dump());
  }
  HomeTemp home;
};

}  // namespace

// Un serveur stdio qui écrit sans fin sans fin de ligne, dès le départ ou pendant un appel : il est
// arrêté à la borne d'un message (erreur au démarrage, ou l'appel et les suivants échouent), son statut
// passe à « error » avec la cause, son enfant ne reste pas, et ses outils ne sont plus offerts (ni par
// le gestionnaire, ni par le registre d'outils fait avant la panne).
TEST_F(MessagesBornes, StdioSansFinDeLigne) {
  struct Cas {
    const char* nom;
    Valeur serveur;
    const char* fragment;  // dans la ligne de commande du serveur
    bool au_demarrage;
  } cas[] = {
      {"dès le départ", Valeur{{"command", "cat"}, {"args", {"/dev/zero"}}}, "/dev/zero", true},
      {"pendant un appel", Valeur{{"command", node()}, {"args", {faux_mcp().string(), "normal"}}}, "faux_mcp", false},
  };
  for (auto& c : cas) {
    SCOPED_TRACE(c.nom);
    configurer(c.serveur);
    McpManager mgr(McpManager::Delais{DELAI, 30.0, DELAI});
    std::vector<std::string> avertissements;
    std::string resultat;
    velmora::Tools registre;
    {
      // Sans borne, le serveur serait tué ici par le garde, bien avant que la machine manque de mémoire.
      GardeMemoire garde(BORNE, [&] {
        for (int pid : enfants(c.fragment)) ::kill(pid, SIGKILL);
      });
      avertissements = mgr.start();
      registre.extend(outils_mcp(mgr));
      if (!c.au_demarrage) {
        EXPECT_TRUE(mgr.offre_outils("s"));
        EXPECT_FALSE(registre.for_llm().empty());
        resultat = mgr.call_tool("s", "sans_fin");
      }
      EXPECT_FALSE(garde.depassee());
      EXPECT_LT(garde.pointe(), BORNE);
      RecordProperty(std::string("pointe ") + c.nom, std::to_string(garde.pointe() >> 20) + " Mio");
    }
    if (c.au_demarrage) {
      ASSERT_EQ(avertissements.size(), 1u);
      EXPECT_EQ(avertissements[0], std::string("MCP « s » : ") + MESSAGE_TROP_GROS);
      EXPECT_EQ(mgr.statuses().at(0).state, "error");
    } else {
      ASSERT_TRUE(avertissements.empty()) << avertissements[0];
      EXPECT_EQ(resultat, erreur(MESSAGE_TROP_GROS));
      EXPECT_EQ(mgr.call_tool("s", "echo_args"), erreur(MESSAGE_TROP_GROS));
    }
    const McpServerStatus st = mgr.statuses().at(0);
    EXPECT_EQ(st.state, "error");
    EXPECT_EQ(st.error, MESSAGE_TROP_GROS);
    EXPECT_EQ(st.tools, 0);
    EXPECT_TRUE(mgr.tools().empty());
    EXPECT_FALSE(mgr.offre_outils("s"));
    EXPECT_TRUE(registre.names().empty());
    EXPECT_TRUE(registre.for_llm().empty());
    EXPECT_TRUE(attendre_que([&] { return enfants(c.fragment).empty(); }));
    mgr.stop();
  }
}

// Un message trop imbriqué pour être lu, mais bien formé, sur stdio : l'appel auquel il répond échoue
// aussitôt avec la cause (jamais par le délai, 20 s ici) et le serveur reste bon ; quand on ne sait à
// quoi il répond (pas d'identifiant), le serveur passe en erreur avec cette cause et n'offre plus
// d'outil. Une notification trop imbriquée, une ligne de journal, un faux tableau sans fin sont écartés.
TEST_F(MessagesBornes, StdioTropImbrique) {
  struct Cas {
    const char* forme;
    std::string resultat;
    bool en_erreur;
  } cas[] = {
      {"reponse", erreur(MESSAGE_TROP_IMBRIQUE), false},
      {"notification", "après notification", false},
      {"journal", "après journal", false},
      {"sans_id", erreur(MESSAGE_TROP_IMBRIQUE), true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.forme);
    configurer(Valeur{{"command", node()}, {"args", {faux_mcp().string(), "normal"}}});
    McpManager mgr(McpManager::Delais{DELAI, 30.0, DELAI});
    ASSERT_TRUE(mgr.start().empty()) << mgr.warnings()[0];
    EXPECT_EQ(mgr.call_tool("s", "profond", Valeur{{"forme", c.forme}}), c.resultat);
    const McpServerStatus st = mgr.statuses().at(0);
    if (c.en_erreur) {
      EXPECT_EQ(st.state, "error");
      EXPECT_EQ(st.error, MESSAGE_TROP_IMBRIQUE);
      EXPECT_TRUE(mgr.tools().empty());
      EXPECT_EQ(mgr.call_tool("s", "echo_args"), erreur(MESSAGE_TROP_IMBRIQUE));
      EXPECT_TRUE(attendre_que([&] { return enfants("faux_mcp").empty(); }));
    } else {
      EXPECT_EQ(st.state, "connected");
      EXPECT_EQ(mgr.call_tool("s", "echo_args", Valeur{{"a", 1}}), "{\"a\":1}");
    }
    mgr.stop();
  }
}

// Une liste d'outils dont un schéma passe la borne d'imbrication : la connexion échoue aussitôt, avec la
// cause, au lieu d'attendre son délai.
TEST_F(MessagesBornes, StdioListeTropImbriquee) {
  configurer(Valeur{{"command", node()}, {"args", {faux_mcp().string(), "schema_profond"}}});
  McpManager mgr(McpManager::Delais{DELAI, 30.0, DELAI});
  EXPECT_EQ(mgr.start(), std::vector<std::string>{std::string("MCP « s » : ") + MESSAGE_TROP_IMBRIQUE});
  EXPECT_TRUE(attendre_que([&] { return enfants("faux_mcp").empty(); }));
  mgr.stop();
}

// Sur HTTP, un corps ou un événement de flux trop imbriqué fait échouer aussitôt l'appel avec la même
// cause, que son identifiant se lise ou non ; la session reste bonne.
TEST_F(MessagesBornes, HttpTropImbrique) {
  const std::string profond = std::string(100000, '[') + std::string(100000, ']');
  struct Cas {
    const char* nom;
    bool flux;
    bool avec_id;
  } cas[] = {
      {"corps JSON", false, true},
      {"événement", true, true},
      {"événement sans identifiant", true, false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    ServeurMcp serveur([&](const RequeteRecue&, const Valeur& msg) {
      if (msg["params"]["name"] == "echo") return ReponseScriptee::json(resultat_texte(msg["id"], "écho").dump());
      const std::string id = c.avec_id ? "\"id\": " + msg["id"].dump() + ", " : "";
      const std::string m = "{\"jsonrpc\": \"2.0\", " + id + "\"result\": {\"content\": " + profond + "}}";
      if (!c.flux) return ReponseScriptee::json(m);
      return ReponseScriptee::sse({Morceau{"event: message\ndata: " + m + "\n\n", {}}});
    });
    configurer(Valeur{{"url", serveur.url()}});
    McpManager mgr(McpManager::Delais{DELAI, 30.0, DELAI});
    ASSERT_TRUE(mgr.start().empty()) << mgr.warnings()[0];
    EXPECT_EQ(mgr.call_tool("s", "profond"), erreur(MESSAGE_TROP_IMBRIQUE));
    EXPECT_EQ(mgr.call_tool("s", "echo"), "écho");
    mgr.stop();
  }
}

// Un serveur HTTP dont la réponse ne finit jamais : corps JSON, ligne `data:` d'un flux, corps d'erreur.
// L'appel échoue à la borne d'un message et le serveur voit la connexion coupée ; la session reste bonne.
TEST_F(MessagesBornes, HttpSansFin) {
  const std::string x(1 << 20, 'x');
  const std::string debut = R"({"jsonrpc": "2.0", "id": 3, "result": {"content": [{"type": "text", "text": ")";
  struct Cas {
    const char* nom;
    std::string type;
    int statut;
    std::string tete;
  } cas[] = {
      {"corps JSON", "application/json", 200, debut},
      {"ligne data", "text/event-stream", 200, "event: message\ndata: " + debut},
      {"corps d'erreur", "text/plain", 500, ""},
  };
  for (auto& c : cas) {
    SCOPED_TRACE(c.nom);
    ServeurMcp serveur([&](const RequeteRecue&, const Valeur& msg) {
      if (msg["params"]["name"] == "echo") return ReponseScriptee::json(resultat_texte(msg["id"], "écho").dump());
      ReponseScriptee r;
      r.statut = c.statut;
      r.type = c.type;
      r.morceaux = {{c.tete, {}}};
      r.sans_fin = Morceau{x, {}};
      return r;
    });
    configurer(Valeur{{"url", serveur.url()}});
    McpManager mgr(McpManager::Delais{DELAI, 30.0, DELAI});
    ASSERT_TRUE(mgr.start().empty()) << mgr.warnings()[0];
    std::string resultat;
    {
      GardeMemoire garde(BORNE, [&] { serveur.faux.arreter(); });
      resultat = mgr.call_tool("s", "sans_fin");
      EXPECT_FALSE(garde.depassee());
      EXPECT_LT(garde.pointe(), BORNE);
      RecordProperty(std::string("pointe ") + c.nom, std::to_string(garde.pointe() >> 20) + " Mio");
    }
    EXPECT_EQ(resultat, erreur(MESSAGE_TROP_GROS));
    EXPECT_TRUE(serveur.faux.attendre_coupures(1));
    EXPECT_EQ(mgr.call_tool("s", "echo"), "écho");
    mgr.stop();
  }
}

// Un appel dont l'attente prend fin pendant que la réponse arrive encore (un flux qui ne finit pas) : son
// transfert s'arrête, le serveur voit la connexion coupée.
TEST_F(MessagesBornes, AppelExpireArreteSonTransfert) {
  ServeurMcp serveur([](const RequeteRecue&, const Valeur&) {
    auto r = ReponseScriptee::sse({});
    r.sans_fin = Morceau{": encore\n\n", milliseconds(20)};
    return r;
  });
  configurer(Valeur{{"url", serveur.url()}});
  McpManager mgr;
  ASSERT_TRUE(mgr.start().empty()) << mgr.warnings()[0];
  EXPECT_EQ(mgr.call_tool("s", "t", std::nullopt, 0.5), erreur("délai d'attente dépassé (0.5 s)"));
  EXPECT_TRUE(serveur.faux.attendre_coupures(1, seconds(10)));
  mgr.stop();
}
