// Un serveur stdio qui inonde sa sortie (ou son erreur standard) de lignes qui ne sont pas du JSON ne
// retient ni les autres serveurs ni les minuteries de la boucle : le serveur sain se connecte et répond
// dans ses délais ordinaires, l'arrêt finit tous les enfants dans sa borne ordinaire.
#include <atomic>

#include <gtest/gtest.h>

#include "fakes/pairs_mcp.hpp"
#include "mcp/manager.hpp"
#include "outils/fixtures.hpp"
#include "outils/observation.hpp"

using namespace velmora::mcp;
using namespace velmora::test;
using Valeur = velmora::json::Valeur;
using namespace std::chrono;

namespace {

Valeur serveur_faux(const std::string& mode) {
  return Valeur{{"command", node()}, {"args", {faux_mcp().string(), mode}}};
}

bool enfant_vivant(const std::string& fragment) {
  for (const auto& p : enfants_du_test())
    if (p.commande.find(fragment) != std::string::npos) return true;
  return false;
}

}  // namespace

// Les délais sont ceux d'un serveur ordinaire, bien plus courts que ceux du programme : un serveur
// retenu par l'autre les dépasserait (avertissement à la connexion, appel en « délai d'attente dépassé »).
TEST(Inondation, UnServeurQuiInondeNeRetientPasLesAutres) {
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
    HomeTemp home;
    // Le serveur qui inonde d'abord : le sain se connecte pendant que l'autre inonde encore.
    ecrire_fichier(home / ".velmora/mcp.json",
                   Valeur{{"mcpServers", {{"deluge", serveur_faux(c.mode)}, {"sain", serveur_faux("normal")}}}}.dump());
    McpManager m(McpManager::Delais{c.connecte ? 10.0 : 3.0, 30.0, 5.0});
    std::atomic<long> lignes_erreur{0};
    m.sur_erreurs_serveurs([&](const std::string&, const std::string&) { ++lignes_erreur; });
    const std::vector<std::string> avertissements = m.start();
    if (c.connecte) {
      EXPECT_TRUE(avertissements.empty()) << avertissements.at(0);
    } else {
      EXPECT_EQ(avertissements, std::vector<std::string>{"MCP « deluge » : délai d'attente dépassé (3 s)"});
      // Le serveur qui n'a pu se connecter est arrêté avec son enfant.
      EXPECT_TRUE(attendre_que([&] { return !enfant_vivant(c.mode); }));
    }
    if (c.appel_declencheur) {
      EXPECT_EQ(m.call_tool("deluge", "deluge"), "inondation");
    }
    ASSERT_EQ(m.statuses().at(1).state, "connected");
    for (int i = 0; i < 20; ++i)
      ASSERT_EQ(m.call_tool("sain", "echo_args", Valeur{{"i", i}}), "{\"i\":" + std::to_string(i) + "}");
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
