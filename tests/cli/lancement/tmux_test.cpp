// Le mode ligne interactif dans un vrai terminal (tmux) : une requête et sa boîte de réponse, une
// requête coupée par Ctrl-C pendant un appel au modèle bloqué, puis Ctrl-D à l'invite ; le terminal est
// rendu dans l'état où il était (`stty -a` identique avant et après).
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/lancement/binaire.hpp"
#include "outils/tmux.hpp"

namespace velmora::test {
namespace {

TEST(ModeLigneTmux, RequeteInterruptionEtFin) {
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
  ReponseScriptee bloquee;
  bloquee.morceaux = {{"{", std::chrono::milliseconds(0)}};
  bloquee.bloquer = true;
  serveur.repondre_suite("POST", "/api/chat", {reponse_texte("Bonjour **à toi**."), bloquee});

  // Sans couleurs : le mode ligne, pas la session plein écran.
  processus::Environnement env =
      env_velmora(home.chemin(), serveur.url(), {{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}});
  const std::string script = script_lancement(espace.racine(), env, VELMORA_BINAIRE);
  const fs::path fichier = espace.ecrire("lancer.sh", script);
  SessionTmux t(fichier);

  ASSERT_TRUE(t.attendre("Velmora › ")) << t.ecran();
  t.touches({"bonjour", "Enter"});
  ASSERT_TRUE(t.attendre("│ Bonjour à toi.")) << t.ecran();
  ASSERT_TRUE(t.attendre("Velmora › ", 2)) << t.ecran();

  t.touches({"attends", "Enter"});
  ASSERT_TRUE(serveur.attendre_requetes(2, std::chrono::seconds(10)));
  t.touches({"C-c"});
  ASSERT_TRUE(t.attendre("· interrompu")) << t.ecran();
  ASSERT_TRUE(t.attendre("Velmora › ", 3)) << t.ecran();

  t.touches({"C-d"});
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
  const std::string e = t.ecran();
  if (std::getenv("MONTRER_ECRAN")) std::printf("%s\n", e.c_str());
  EXPECT_NE(e.find("À bientôt."), std::string::npos) << e;
  EXPECT_NE(e.find("statut=0"), std::string::npos) << e;
  EXPECT_EQ(espace.lire("stty-avant"), espace.lire("stty-apres"));
}

}  // namespace
}  // namespace velmora::test
