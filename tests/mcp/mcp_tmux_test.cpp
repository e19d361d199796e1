// Le vrai programme dans tmux avec des serveurs MCP stdio : l'erreur standard d'un serveur ne va qu'au
// journal du plein écran (sous son nom), et le serveur qui change le mode du terminal en partant ne
// touche pas le terminal de l'utilisateur (`stty -a` identique avant et après) ; un `/mcp add` vers un
// serveur qui ne répond jamais s'interrompt par Échap (plein écran) et par Ctrl-C (mode ligne).
#include <gtest/gtest.h>

#include "cli/lancement/binaire.hpp"
#include "fakes/pairs_mcp.hpp"
#include "outils/tmux.hpp"

namespace velmora::test {
namespace {

std::string ajout(const std::string& nom, const std::string& mode) {
  return "/mcp add " + nom + " -- " + node() + " " + faux_mcp().string() + " " + mode;
}

std::size_t occurrences(const std::string& texte, const std::string& motif) {
  std::size_t n = 0;
  for (auto p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
  return n;
}

TEST(McpTmux, ErreursDuServeurAuJournalEtConnexionInterrompue) {
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
  processus::Environnement env = env_velmora(home.chemin(), serveur.url(), {{"TERM", "xterm-256color"}});
  const fs::path fichier = espace.ecrire("lancer.sh", script_lancement(espace.racine(), env, VELMORA_BINAIRE));
  SessionTmux t(fichier, 160, 45);
  ASSERT_TRUE(t.attendre("[■] Velmora › ")) << t.ecran();

  // Un serveur bavard : ses lignes d'erreur ne vont qu'au journal ; il rend le terminal brut en partant,
  // sans effet sur le nôtre.
  t.touches({ajout("bavard", "bavard"), "Enter"});
  const std::string ligne = "MCP « bavard » : bonjour sur stderr ^[[31mrouge^G";
  ASSERT_TRUE(t.attendre(ligne)) << t.ecran();
  EXPECT_EQ(occurrences(t.ecran(200), ligne), 1u) << t.ecran();

  // Un serveur qui ne répond jamais : Échap arrête l'attente, le serveur n'est pas démarré.
  t.touches({ajout("muet", "muet"), "Enter"});
  ASSERT_TRUE(t.attendre("Serveur « muet » enregistré")) << t.ecran();
  t.touches({"Escape"});
  ASSERT_TRUE(t.attendre("MCP « muet » : connexion interrompue")) << t.ecran();

  t.touches({"C-c"});
  t.touches({"C-c"});
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
  EXPECT_EQ(espace.lire("stty-avant"), espace.lire("stty-apres"));
}

TEST(McpTmux, CtrlCInterrompLaConnexionEnModeLigne) {
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
  processus::Environnement env =
      env_velmora(home.chemin(), serveur.url(), {{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}});
  const fs::path fichier = espace.ecrire("lancer.sh", script_lancement(espace.racine(), env, VELMORA_BINAIRE));
  SessionTmux t(fichier, 160, 45);
  ASSERT_TRUE(t.attendre("Velmora › ")) << t.ecran();
  t.touches({ajout("muet", "muet"), "Enter"});
  ASSERT_TRUE(t.attendre("Serveur « muet »")) << t.ecran();
  t.touches({"C-c"});
  ASSERT_TRUE(t.attendre("MCP « muet » : connexion interrompue")) << t.ecran();
  ASSERT_TRUE(t.attendre("Velmora › ", 2)) << t.ecran();
  t.touches({"C-d"});
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
  EXPECT_EQ(espace.lire("stty-avant"), espace.lire("stty-apres"));
}

}  // namespace
}  // namespace velmora::test
