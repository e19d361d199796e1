// L'invite de la palette dans un vrai terminal (tmux), programme réel contre un faux serveur Ollama :
// menu de complétion ouvert pendant la frappe, Tab, historique, barre d'aide, puis une requête bloquée
// remplacée par une ligne tapée d'avance (écho sous l'invite de frappe) ; terminal rendu à la fin.
#include <gtest/gtest.h>

#include "cli/lancement/binaire.hpp"
#include "outils/tmux.hpp"

namespace velmora::test {
namespace {

TEST(InviteTmux, CompletionHistoriqueEtRemplacement) {
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  espace.creer_dossier("src");
  espace.ecrire("notes.md", "");
  FauxServeurHttp serveur;
  ReponseScriptee bloquee;
  bloquee.morceaux = {{"{", std::chrono::milliseconds(0)}};
  bloquee.bloquer = true;
  serveur.repondre_suite("POST", "/api/chat",
                         {reponse_texte("Réponse A."), bloquee, reponse_texte("Réponse B.")});
  serveur.repondre("GET", "/api/tags", ReponseScriptee::json(R"({"models":[{"model":"m"}]})"));

  // Couleurs coupées : la session plein écran ne prend pas le terminal, l'invite du mode ligne sert.
  processus::Environnement env = env_velmora(home.chemin(), serveur.url(), {{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}});
  const std::string script = script_lancement(espace.racine(), env, VELMORA_BINAIRE);
  SessionTmux t(espace.ecrire("lancer.sh", script));

  ASSERT_TRUE(t.attendre("Velmora › ")) << t.ecran();
  ASSERT_TRUE(t.attendre("[■] Velmora    │    @ fichier  ·    / commandes")) << t.ecran();  // barre d'aide
  // Le menu s'ouvre pendant la frappe ; Tab choisit l'élément.
  t.touches({"-l", "/he"});
  ASSERT_TRUE(t.attendre(" ◈ /help")) << t.ecran();
  t.touches({"Tab"});
  ASSERT_TRUE(t.attendre("$ /help\n")) << t.ecran();
  ASSERT_TRUE(t.attendre("aide — Aide complète des commandes")) << t.ecran();  // description du choix
  t.touches({"C-u"});
  t.touches({"-l", "@no"});
  ASSERT_TRUE(t.attendre("@notes.md")) << t.ecran();
  t.touches({"C-u"});

  t.touches({"-l", "bonjour"});
  t.touches({"Enter"});
  ASSERT_TRUE(t.attendre("Réponse A.")) << t.ecran();
  ASSERT_TRUE(t.attendre("Velmora › ", 2)) << t.ecran();
  // L'historique rend la ligne acceptée.
  t.touches({"Up"});
  ASSERT_TRUE(t.attendre("$ bonjour", 2)) << t.ecran();
  t.touches({"C-u"});

  // Requête bloquée, remplacée par une ligne tapée pendant qu'elle tourne.
  t.touches({"-l", "attends"});
  t.touches({"Enter"});
  ASSERT_TRUE(serveur.attendre_requetes(2, std::chrono::seconds(10)));
  bool echo = false;
  for (int i = 0; i < 10 && !echo; ++i) {  // la frappe d'avant le mode cbreak est jetée : on retape
    t.touches({"-l", "r"});
    echo = t.attendre("  › r");
  }
  ASSERT_TRUE(echo) << t.ecran();
  t.touches({"-l", "emplace"});
  ASSERT_TRUE(t.attendre("  › remplace")) << t.ecran();
  t.touches({"Enter"});
  ASSERT_TRUE(t.attendre("Réponse B.")) << t.ecran();
  const auto requetes = serveur.requetes();
  std::size_t chats = 0;
  std::string derniere;
  for (const auto& r : requetes)
    if (r.chemin == "/api/chat") {
      ++chats;
      derniere = r.corps;
    }
  EXPECT_EQ(chats, 3u);
  EXPECT_NE(derniere.find("remplace"), std::string::npos);
  EXPECT_EQ(derniere.find("attends"), std::string::npos);  // la requête annulée a quitté l'historique

  ASSERT_TRUE(t.attendre("Velmora › ", 3)) << t.ecran();
  t.touches({"C-d"});
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
  EXPECT_EQ(espace.lire("stty-avant"), espace.lire("stty-apres"));
}

}  // namespace
}  // namespace velmora::test
