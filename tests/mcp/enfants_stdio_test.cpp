// Serveurs stdio et leurs enfants : mort vue même quand un petit-enfant garde la sortie, erreur standard
// lue par un tube vers le puits du gestionnaire, arrêt rapide borné, interruption d'une connexion.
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
