// Le programme `velmora` au démarrage et en mode ligne, lancé pour de vrai : serveurs MCP connectés
// avant l'agent (avertissements d'abord, serveurs arrêtés à la sortie), boucle du mode ligne nourrie
// par l'entrée standard.
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "cli/lancement/binaire.hpp"
#include "fakes/pairs_mcp.hpp"

namespace velmora::test {
namespace {

using ordered_json = velmora::json::Valeur;

class SessionVelmora : public ::testing::Test {
 protected:
  processus::Resultat lancer(const std::vector<std::string>& args, std::optional<std::string> entree = {},
                             std::map<std::string, std::string> extra = {}) {
    return lancer_velmora(args, espace.racine(), env_velmora(home.chemin(), serveur.url(), extra), std::move(entree));
  }
  std::string ws() const { return fs::canonical(espace.racine()).string(); }

  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
};

bool processus_vivant(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  // Un zombie rattaché à init compte comme parti.
  std::string etat;
  try {
    etat = lire_fichier("/proc/" + std::to_string(pid) + "/stat");
  } catch (const std::exception&) {
    return false;
  }
  const std::size_t p = etat.rfind(')');
  return p == std::string::npos || etat.substr(p + 2, 1) != "Z";
}

TEST_F(SessionVelmora, ServeursMcpAvantLAgentEtArretesALaSortie) {
  const fs::path pid = espace.racine() / "mcp.pid";
  ordered_json serveurs = {
      {"casse", {{"command", node()}, {"args", {faux_mcp().string(), "sortie"}}}},
      {"bon",
       {{"command", "sh"},
        {"args", {"-c", "echo $$ > '" + pid.string() + "'; exec '" + node() + "' '" + faux_mcp().string() + "'"}}}},
  };
  espace.ecrire(".velmora/mcp.json", json::dumps(ordered_json{{"mcpServers", serveurs}}));
  serveur.repondre("POST", "/api/chat", reponse_texte("salut"));
  // --yes : le fichier de l'espace est accepté pour cette session.
  const processus::Resultat r = lancer({"--plain", "--yes", "bonjour"});
  ASSERT_EQ(r.code, 0) << r.erreurs.texte();
  EXPECT_EQ(r.sortie.texte(), "salut\n");
  // Sous --plain, l'avertissement du serveur en échec est une ligne nue, la première de l'erreur standard.
  EXPECT_EQ(r.erreurs.texte().rfind("MCP « casse » : ", 0), 0u) << r.erreurs.texte();
  // Les outils du serveur connecté sont dans la première liste envoyée au modèle.
  const ordered_json corps = *json::parse(serveur.requetes().at(0).corps);
  std::string noms;
  for (const ordered_json& t : corps["tools"]) noms += t["function"]["name"].get<std::string>() + " ";
  EXPECT_NE(noms.find("mcp_bon_lent"), std::string::npos) << noms;
  // Le serveur est arrêté quand le programme se termine.
  const pid_t enfant = std::stoi(espace.lire("mcp.pid"));
  for (int i = 0; i < 100 && processus_vivant(enfant); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(processus_vivant(enfant));
  // Une requête en échec arrête aussi le serveur.
  serveur.repondre("POST", "/api/chat", ReponseScriptee::json(R"({"error": "boum"})", 500));
  EXPECT_EQ(lancer({"--plain", "--yes", "bonjour"}).code, 1);
  const pid_t enfant2 = std::stoi(espace.lire("mcp.pid"));
  for (int i = 0; i < 100 && processus_vivant(enfant2); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(processus_vivant(enfant2));
}

TEST_F(SessionVelmora, ModeLigneSimple) {
  serveur.repondre_suite("POST", "/api/chat",
                         {reponse_texte("première"), ReponseScriptee::json(R"({"error": "panne"})", 400),
                          reponse_texte("**troisième**")});
  const processus::Resultat r =
      lancer({"--plain", "--read-only"}, "\n   \n/foo\nbonjour @a.txt\nencore\nquit now\n  Exit  \nnon lu\n");
  ASSERT_EQ(r.code, 0) << r.erreurs.texte();
  const std::string invite = "> " + ws() + " $ ";
  EXPECT_EQ(r.sortie.texte(), "Velmora — ministral-3:3b (lecture seule)\nworkspace: " + ws() + "\n\n" + invite +
                                  invite + invite + invite + "première\n" + invite + invite + "**troisième**\n" +
                                  invite);
  // La commande inconnue et l'échec de la requête sont montrés, la boucle continue.
  EXPECT_NE(r.erreurs.texte().find("Commande inconnue: /foo"), std::string::npos) << r.erreurs.texte();
  EXPECT_NE(r.erreurs.texte().find("panne"), std::string::npos) << r.erreurs.texte();
  // Les requêtes arrivent sans marque « @ » ; « quit now » est une requête, « Exit » termine.
  const std::vector<RequeteRecue> req = serveur.requetes();
  ASSERT_EQ(req.size(), 3u);
  EXPECT_EQ((*json::parse(req[0].corps))["messages"][1]["content"], "bonjour a.txt");
  EXPECT_EQ((*json::parse(req[2].corps))["messages"].back()["content"], "quit now");
}

TEST_F(SessionVelmora, ModeLigneSimpleEntreeParTubeTelleQuelle) {
  // Les séquences de touches ne sont retirées que d'une ligne tapée au terminal : le texte d'un tube
  // arrive au modèle octet pour octet.
  serveur.repondre("POST", "/api/chat", reponse_texte("ok"));
  const std::string ligne = "explique \x1b[31mrouge\x1b[0m fin";
  const processus::Resultat r = lancer({"--plain"}, ligne + "\n");
  ASSERT_EQ(r.code, 0) << r.erreurs.texte();
  const std::vector<RequeteRecue> req = serveur.requetes();
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ((*json::parse(req[0].corps))["messages"].back()["content"], ligne);
}

TEST_F(SessionVelmora, ModeLigneEncadreEtFinDEntree) {
  serveur.repondre("POST", "/api/chat", reponse_texte("réponse **grasse**"));
  espace.ecrire("sous/x.txt", "x");
  const processus::Resultat r = lancer({}, "bonjour\ncd sous\n/status\n");
  ASSERT_EQ(r.code, 0) << r.erreurs.texte();
  const std::string s = r.sortie.texte();
  // Bannière, accueil, invite, boîte de réponse ; après « cd », l'invite montre le nouveau dossier ; la
  // fin de l'entrée donne une ligne vide puis l'au revoir.
  for (const char* attendu : {"Velmora en ligne — prêt à explorer ton workspace.", "┌ Velmora", "│ réponse grasse"})
    EXPECT_NE(s.find(attendu), std::string::npos) << attendu << "\n" << s;
  EXPECT_NE(s.find("Velmora › " + ws() + "/sous $ "), std::string::npos) << s;
  EXPECT_NE(s.find("\n\n  À bientôt.\n  ─── Velmora ───\n\n"), std::string::npos) << s;
  EXPECT_EQ(s.substr(s.size() - std::string("\n\n  À bientôt.\n  ─── Velmora ───\n\n").size()),
            "\n\n  À bientôt.\n  ─── Velmora ───\n\n");
}

}  // namespace
}  // namespace velmora::test
