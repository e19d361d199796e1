// La session plein écran du vrai programme dans tmux, contre un faux serveur Ollama : une requête avec
// un appel d'outil et sa boîte de réponse, un clic sur la trace qui ouvre son détail, un clic qui copie
// un bloc de code, un glisser copié (OSC 52 reçu par tmux, `pbcopy` appelé), une requête coupée par
// Échap, une confirmation de commande répondue dans l'écran, puis la sortie par deux Ctrl-C pendant une
// requête ; le terminal est rendu tel qu'il était (`stty -a` identique avant et après).
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "cli/lancement/binaire.hpp"
#include "outils/tmux.hpp"
#include "socle/texte.hpp"

namespace velmora::test {
namespace {

// Rapport de souris SGR (colonne et rangée depuis 0) : appui (`M`) ou relâchement (`m`).
std::string souris(int bouton, int x, int y, bool relache = false) {
  return "\x1b[<" + std::to_string(bouton) + ";" + std::to_string(x + 1) + ";" + std::to_string(y + 1) +
         (relache ? "m" : "M");
}

// Attend (5 s au plus) que le fichier tienne exactement `attendu`.
bool contenu_attendu(const EspaceTemp& espace, const std::string& fichier, const std::string& attendu) {
  for (int i = 0; i < 250; ++i) {
    if (espace.existe(fichier) && espace.lire(fichier) == attendu) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(PleinEcranTmux, RequeteTraceCopieInterruptionConfirmationEtSortie) {
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  espace.ecrire("notes.txt", "bonjour\n");
  const fs::path bin = espace.racine() / "bin";
  espace.ecrire("bin/pbcopy", "#!/bin/sh\ncat > '" + (espace.racine() / "copie-pbcopy").string() + "'\n");
  fs::permissions(bin / "pbcopy", fs::perms::owner_all);

  FauxServeurHttp serveur;
  ReponseScriptee bloquee;
  bloquee.morceaux = {{"{", std::chrono::milliseconds(0)}};
  bloquee.bloquer = true;
  serveur.repondre_suite(
      "POST", "/api/chat",
      {reponse_outil("ls", {{"path", "."}}), reponse_texte("Voici le code :\n\n```python\nprint(42)\n```\n"), bloquee,
       reponse_outil("run", {{"command", "echo confirme"}}), reponse_texte("Commande lancée."), bloquee});

  processus::Environnement env = env_velmora(home.chemin(), serveur.url(),
                                             {{"TERM", "xterm-256color"}, {"VELMORA_RUN_MODE", "ask"}});
  env["PATH"] = bin.string() + ":" + env["PATH"];
  const std::string script = script_lancement(espace.racine(), env, VELMORA_BINAIRE);
  const fs::path fichier = espace.ecrire("lancer.sh", script);
  SessionTmux t(fichier, 100, 45, {{"set", "-s", "set-clipboard", "on"}});

  ASSERT_TRUE(t.attendre("[■] Velmora › ")) << t.ecran();
  ASSERT_TRUE(t.attendre("PgUp lire  ·  Échap stop")) << t.ecran();

  // Une requête : trace de l'outil, puis la boîte de réponse avec son bloc de code.
  t.touches({"liste", "Enter"});
  ASSERT_TRUE(t.attendre("› liste")) << t.ecran();
  ASSERT_TRUE(t.attendre("print(42)")) << t.ecran();
  ASSERT_TRUE(t.attendre("Voici le code")) << t.ecran();
  const int trace = t.rangee("terminé");
  ASSERT_GE(trace, 0) << t.ecran();
  EXPECT_NE(t.ecran().find("▸"), std::string::npos);

  // Un clic sur la trace ouvre son détail.
  t.litteral(souris(0, 4, trace) + souris(0, 4, trace, true));
  ASSERT_TRUE(t.attendre("Détail ouvert — recliquer pour fermer")) << t.ecran();
  ASSERT_TRUE(t.attendre("Demande")) << t.ecran();
  EXPECT_NE(t.ecran().find("▾"), std::string::npos) << t.ecran();

  // Un clic sur le bloc de code le copie.
  const int code = t.rangee("print(42)");
  ASSERT_GE(code, 0);
  t.litteral(souris(0, 8, code) + souris(0, 8, code, true));
  ASSERT_TRUE(t.attendre("· code copié")) << t.ecran();
  EXPECT_TRUE(contenu_attendu(espace, "copie-pbcopy", "print(42)"));

  // Un glisser sur « Voici » copie ces cinq caractères (OSC 52 vers tmux, et pbcopy).
  const int voici = t.rangee("Voici le code");
  ASSERT_GE(voici, 0);
  const int x = static_cast<int>(texte::longueur(texte::decouper(t.ecran(), "\n")[voici].substr(
      0, texte::decouper(t.ecran(), "\n")[voici].find("Voici"))));
  t.litteral(souris(0, x, voici) + souris(32, x + 3, voici) + souris(0, x + 5, voici, true));
  bool vu = false;
  for (int i = 0; i < 250 && !vu; ++i) {
    vu = t.tmux({"show-buffer"}).sortie.texte() == "Voici";
    if (!vu) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(vu) << t.tmux({"show-buffer"}).sortie.texte();
  EXPECT_TRUE(contenu_attendu(espace, "copie-pbcopy", "Voici"));

  // Échap coupe une requête qui attend le modèle.
  t.touches({"attends", "Enter"});
  ASSERT_TRUE(serveur.attendre_requetes(3, std::chrono::seconds(10)));
  ASSERT_TRUE(t.attendre("› attends")) << t.ecran();
  t.touches({"Escape"});
  ASSERT_TRUE(t.attendre("· interrompu")) << t.ecran();

  // Une commande proposée par le modèle attend sa confirmation dans la ligne de statut.
  t.touches({"lance", "Enter"});
  ASSERT_TRUE(t.attendre("Confirmation requise avant run")) << t.ecran();
  ASSERT_TRUE(t.attendre("! Exécuter ? [o/a/s/N]")) << t.ecran();
  EXPECT_NE(t.ecran().find("echo confirme"), std::string::npos);
  t.touches({"o", "Enter"});
  ASSERT_TRUE(t.attendre("· run accepté")) << t.ecran();
  ASSERT_TRUE(t.attendre("Commande lancée.")) << t.ecran();
  EXPECT_EQ(t.ecran().find("Exécuter ?"), std::string::npos) << t.ecran();

  // Deux Ctrl-C pendant une requête : le premier l'interrompt, le second ferme la session.
  t.touches({"encore", "Enter"});
  ASSERT_TRUE(serveur.attendre_requetes(6, std::chrono::seconds(10)));
  t.touches({"C-c"});
  ASSERT_TRUE(t.attendre("Ctrl-C encore pour quitter")) << t.ecran();
  t.touches({"C-c"});
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
  const std::string e = t.ecran(200);
  EXPECT_NE(e.find("À bientôt."), std::string::npos) << e;
  EXPECT_NE(e.find("statut=0"), std::string::npos) << e;
  EXPECT_EQ(e.find("Confirmation requise"), std::string::npos) << "l'écran alternatif est quitté : " << e;
  EXPECT_EQ(espace.lire("stty-avant"), espace.lire("stty-apres"));
}

}  // namespace
}  // namespace velmora::test
