// Messages sans fin venus d'un serveur MCP : une ligne stdio, un corps HTTP, une ligne d'événement qui
// ne finissent jamais. L'échec vient vite, en français, la mémoire reste sous la borne d'un message (plus
// une marge), rien ne s'arrête net ; un appel dont l'attente a pris fin arrête son transfert.
#include <csignal>
#include <functional>

#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/pairs_mcp.hpp"
#include "fakes/serveur_mcp.hpp"
#include "mcp/manager.hpp"
#include "mcp/message_json.hpp"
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
// passe à « error » avec la cause, son enfant ne reste pas.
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
    {
      // Sans borne, le serveur serait tué ici par le garde, bien avant que la machine manque de mémoire.
      GardeMemoire garde(BORNE, [&] {
        for (int pid : enfants(c.fragment)) ::kill(pid, SIGKILL);
      });
      avertissements = mgr.start();
      if (!c.au_demarrage) resultat = mgr.call_tool("s", "sans_fin");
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
    EXPECT_TRUE(attendre_que([&] { return enfants(c.fragment).empty(); }));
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
