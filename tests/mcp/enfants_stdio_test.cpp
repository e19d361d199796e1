// Serveurs stdio et leurs enfants : mort vue même quand un petit-enfant garde la sortie, erreur standard
// lue par un tube vers le puits du gestionnaire, arrêt rapide borné, interruption d'une connexion, un
// serveur qui inonde sa sortie sans retenir les autres.
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/pairs_mcp.hpp"
#include "mcp/manager.hpp"
#include "mcp/transport_stdio.hpp"
#include "outils/fixtures.hpp"
#include "outils/observation.hpp"

using namespace velmora::mcp;
using namespace velmora::test;
using Valeur = velmora::json::Valeur;
using namespace std::chrono;

namespace {

bool existe_commande(const std::string& fragment) {
  for (auto& p : processus_vivants())
    if (p.etat != 'Z' && p.commande.find(fragment) != std::string::npos) return true;
  return false;
}

Valeur serveur_faux(const std::string& mode) {
  return Valeur{{"command", node()}, {"args", {faux_mcp().string(), mode}}};
}

class EnfantsStdio : public ::testing::Test {
 protected:
  void configurer(const Valeur& serveurs) {
    ecrire_fichier(home / ".velmora/mcp.json", Valeur{{"mcpServers", serveurs}}.dump());
  }
  HomeTemp home;
};

}  // namespace

// Le serveur meurt pendant un appel, mais un petit-enfant garde sa sortie ouverte : l'appel en cours
// et les suivants échouent aussitôt avec le code du serveur, qui n'est pas laissé zombie ; le
// petit-enfant (de son groupe) est tué avec lui.
TEST_F(EnfantsStdio, MortVueMalgreUnPetitEnfantQuiGardeLaSortie) {
  configurer({{"f", serveur_faux("normal")}});
  McpManager m;
  ASSERT_TRUE(m.start().empty()) << m.warnings()[0];
  const std::string duree = "301." + std::to_string(::getpid());
  EXPECT_EQ(m.call_tool("f", "petit_enfant", Valeur{{"duree", duree}}, 60.0),
            R"x({"error": "le serveur MCP s'est arrêté (code 5)"})x");
  EXPECT_EQ(m.call_tool("f", "echo_args", std::nullopt, 60.0),
            R"x({"error": "le serveur MCP s'est arrêté (code 5)"})x");
  EXPECT_TRUE(enfants_du_test().empty());
  EXPECT_TRUE(attendre_que([&] { return !existe_commande("sleep " + duree); }));
  m.stop();
}

// L'erreur standard du serveur est un tube, jamais le terminal : chaque ligne va au puits, sous le nom
// du serveur, caractères de contrôle rendus visibles, longueur bornée.
TEST_F(EnfantsStdio, ErreurStandardVersLePuits) {
  configurer({{"bavard", serveur_faux("bavard")}});
  McpManager m;
  std::mutex mx;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> lignes;
  m.sur_erreurs_serveurs([&](const std::string& serveur, const std::string& ligne) {
    std::lock_guard l(mx);
    lignes.emplace_back(serveur, ligne);
    cv.notify_all();
  });
  ASSERT_TRUE(m.start().empty()) << m.warnings()[0];
  {
    std::unique_lock l(mx);
    ASSERT_TRUE(cv.wait_for(l, seconds(10), [&] { return lignes.size() >= 2; }));
    EXPECT_EQ(lignes[0], std::make_pair(std::string("bavard"), std::string("bonjour sur stderr ^[[31mrouge^G")));
    EXPECT_EQ(lignes[1].first, "bavard");
    EXPECT_EQ(lignes[1].second, std::string(MAX_LIGNE_ERREUR, 'x') + "…");
  }
  auto enfants = enfants_du_test();
  ASSERT_EQ(enfants.size(), 1u);
  const auto cible = fs::read_symlink("/proc/" + std::to_string(enfants[0].pid) + "/fd/2").string();
  EXPECT_EQ(cible.rfind("pipe:", 0), 0u) << cible;
  m.stop();
  EXPECT_TRUE(enfants_du_test().empty());
}

// Arrêt pour la sortie du programme : des serveurs qui ignorent la fin de leur entrée et SIGTERM sont
// tués ensemble dans la borne donnée ; rien ne reste, pas même un zombie.
TEST_F(EnfantsStdio, ArretRapideTueLesServeursTetus) {
  configurer({{"a", serveur_faux("tetu")}, {"b", serveur_faux("tetu")}});
  McpManager m;
  ASSERT_TRUE(m.start().empty()) << m.warnings()[0];
  ASSERT_EQ(enfants_du_test().size(), 2u);
  const auto debut = steady_clock::now();
  m.stop_rapide(milliseconds(300));
  // Bien en deçà du délai de fermeture (30 s) : la borne est celle de l'arrêt rapide.
  EXPECT_LT(steady_clock::now() - debut, seconds(10));
  EXPECT_TRUE(enfants_du_test().empty());
  EXPECT_FALSE(m.started());
  EXPECT_EQ(m.call_tool("a", "echo_args"), R"({"error": "serveur MCP non connecté: a"})");
  m.stop();
}

// Une interruption pendant la connexion d'un serveur qui ne répond jamais : l'attente cesse, le
// serveur et les suivants ne sont pas démarrés, l'enfant est arrêté.
TEST_F(EnfantsStdio, InterruptionDeLaConnexion) {
  configurer({{"muet", serveur_faux("muet")}, {"suivant", serveur_faux("normal")}});
  McpManager m;
  std::vector<std::string> avert;
  std::thread t([&] { avert = m.start(); });
  ASSERT_TRUE(attendre_que([] { return !enfants_du_test().empty(); }));
  m.interrompre();
  t.join();
  EXPECT_EQ(avert, (std::vector<std::string>{"MCP « muet » : connexion interrompue",
                                             "MCP « suivant » : connexion interrompue"}));
  for (const auto& s : m.statuses()) {
    EXPECT_EQ(s.state, "error");
    EXPECT_EQ(s.error, "connexion interrompue");
  }
  EXPECT_TRUE(attendre_que([] { return enfants_du_test().empty(); }));
  // L'interruption ne visait que cette attente : un rechargement connecte de nouveau.
  configurer({{"suivant", serveur_faux("normal")}});
  EXPECT_TRUE(m.reload().empty());
  m.stop();
}

// Un serveur qui inonde sa sortie (ou son erreur standard) de lignes qui ne sont pas du JSON ne retient
// ni les autres serveurs ni les minuteries de la boucle. Les délais sont ceux d'un serveur ordinaire,
// bien plus courts que ceux du programme : un serveur retenu par l'autre les dépasserait (avertissement
// à la connexion, appel en « délai d'attente dépassé »).
TEST_F(EnfantsStdio, UnServeurQuiInondeNeRetientPasLesAutres) {
  struct Cas {
    const char* nom;
    const char* mode;         // du serveur qui inonde
    bool appel_declencheur;   // l'inondation commence par son outil `deluge`, pendant un appel
    bool connecte;            // le serveur qui inonde se connecte (sinon : délai de connexion dépassé)
  } cas[] = {
      {"dès la connexion", "deluge", false, true},
      {"sur l'erreur standard", "deluge_erreurs", false, true},
      {"pendant un appel", "normal", true, true},
      {"sans plus répondre", "deluge_muet", false, false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Le serveur qui inonde d'abord : le sain se connecte pendant que l'autre inonde encore.
    configurer({{"deluge", serveur_faux(c.mode)}, {"sain", serveur_faux("normal")}});
    McpManager m(McpManager::Delais{c.connecte ? 10.0 : 3.0, 30.0, 5.0});
    std::atomic<long> lignes_erreur{0};
    m.sur_erreurs_serveurs([&](const std::string&, const std::string&) { ++lignes_erreur; });
    const std::vector<std::string> avertissements = m.start();
    if (c.connecte) {
      EXPECT_TRUE(avertissements.empty()) << avertissements.at(0);
    } else {
      EXPECT_EQ(avertissements, std::vector<std::string>{"MCP « deluge » : délai d'attente dépassé (3 s)"});
      // Le serveur qui n'a pu se connecter est arrêté avec son enfant.
      EXPECT_TRUE(attendre_que([&] {
        for (const auto& p : enfants_du_test())
          if (p.etat != 'Z' && p.commande.find(faux_mcp().string() + " " + c.mode) != std::string::npos) return false;
        return true;
      }));
    }
    if (c.appel_declencheur) {
      EXPECT_EQ(m.call_tool("deluge", "deluge"), "inondation");
    }
    ASSERT_EQ(m.statuses().at(1).state, "connected");
    const auto debut_appels = steady_clock::now();
    for (int i = 0; i < 20; ++i)
      ASSERT_EQ(m.call_tool("sain", "echo_args", Valeur{{"i", i}}), "{\"i\":" + std::to_string(i) + "}");
    RecordProperty(std::string("appel moyen du serveur sain, ") + c.nom,
                   std::to_string(duration_cast<microseconds>(steady_clock::now() - debut_appels).count() / 20) +
                       " µs");
    if (std::string(c.mode) == "deluge_erreurs") {
      EXPECT_GT(lignes_erreur.load(), 1000);
    }
    const auto debut = steady_clock::now();
    m.stop();
    // Bien en deçà du délai de fermeture (30 s) : chaque enfant part dans la borne de sa fermeture.
    EXPECT_LT(steady_clock::now() - debut, seconds(10));
    EXPECT_TRUE(enfants_du_test().empty());
  }
}
