// Le programme `velmora` lancé pour une requête unique contre un faux serveur Ollama scripté : un vrai
// tour d'outils (lecture, modification, commande) vérifié sur le disque, en sortie simple et encadrée ;
// statuts 0, 1 et 130.
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "cli/lancement/binaire.hpp"
#include "outils/pseudo_terminal.hpp"

namespace velmora::test {
namespace {

using ordered_json = velmora::json::Valeur;

class RequeteUnique : public ::testing::Test {
 protected:
  // Le modèle lit notes.txt, le modifie, lance une commande qui copie le fichier, puis répond.
  void scripter_tour_complet(const std::string& fin) {
    serveur.repondre_suite(
        "POST", "/api/chat",
        {reponse_outil("read", {{"path", "notes.txt"}}),
         reponse_outil("edit", {{"path", "notes.txt"}, {"old", "brouillon"}, {"new", "version finale"}}),
         reponse_outil("run", {{"command", "cp notes.txt copie.txt && echo copie-faite"}}), reponse_texte(fin)});
  }
  processus::Resultat lancer(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {},
                             std::optional<std::string> entree = {}) {
    return lancer_velmora(args, espace.racine(), env_velmora(home.chemin(), serveur.url(), extra), std::move(entree));
  }
  // Les corps JSON des requêtes /api/chat reçues.
  std::vector<ordered_json> corps_chat() const {
    std::vector<ordered_json> v;
    for (const RequeteRecue& r : serveur.requetes())
      if (r.chemin == "/api/chat") v.push_back(*json::parse(r.corps));
    return v;
  }

  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
};

TEST_F(RequeteUnique, TourCompletEnSortieSimple) {
  espace.ecrire("notes.txt", "un brouillon\n");
  scripter_tour_complet("C'est **fait**.");
  const processus::Resultat r = lancer({"--plain", "corrige @notes.txt"});
  ASSERT_EQ(r.code, 0) << r.erreurs.texte();
  // Sous --plain : la réponse seule, Markdown compris, sans trace ni cadre.
  EXPECT_EQ(r.sortie.texte(), "C'est **fait**.\n");
  EXPECT_EQ(espace.lire("notes.txt"), "un version finale\n");
  EXPECT_EQ(espace.lire("copie.txt"), "un version finale\n");
  const std::vector<ordered_json> corps = corps_chat();
  ASSERT_EQ(corps.size(), 4u);
  // La marque « @ » est retirée de la requête ; les résultats d'outils reviennent au modèle.
  const ordered_json& historique = corps[3]["messages"];
  EXPECT_EQ(historique[1]["role"], "user");
  EXPECT_EQ(historique[1]["content"], "corrige notes.txt");
  std::string resultats;
  for (const ordered_json& m : historique)
    if (m["role"] == "tool") resultats += m["content"].get<std::string>() + "\n";
  EXPECT_NE(resultats.find("un brouillon"), std::string::npos) << resultats;
  EXPECT_NE(resultats.find("exit_code: 0"), std::string::npos) << resultats;
  EXPECT_NE(resultats.find("copie-faite"), std::string::npos) << resultats;
  EXPECT_EQ(corps[0]["model"], "ministral-3:3b");
  EXPECT_FALSE(corps[0]["tools"].empty());
}

TEST_F(RequeteUnique, TourCompletEncadre) {
  espace.ecrire("notes.txt", "un brouillon\n");
  scripter_tour_complet("C'est **fait**.");
  const processus::Resultat r = lancer({"corrige notes.txt"});
  ASSERT_EQ(r.code, 0) << r.erreurs.texte();
  const std::string sortie = r.sortie.texte();
  // Bannière compacte d'abord, puis les traces des trois outils, puis la boîte de réponse (Markdown rendu).
  EXPECT_EQ(sortie.rfind("[■] Velmora · run:smart\n", 0), 0u) << sortie;
  for (const char* attendu : {"Lecture", "notes.txt", "Modification", "cp notes.txt copie.txt", "┌ Velmora", "│ C'est fait.", "└"})
    EXPECT_NE(sortie.find(attendu), std::string::npos) << attendu << "\n" << sortie;
  EXPECT_EQ(sortie.find("**fait**"), std::string::npos) << sortie;
  EXPECT_EQ(espace.lire("copie.txt"), "un version finale\n");
}

// Mode « ask » sans terminal : la commande est refusée avec le message sur l'erreur standard, le modèle
// reçoit le refus et rien n'est exécuté.
TEST_F(RequeteUnique, CommandeRefuseeHorsTerminal) {
  espace.ecrire("notes.txt", "un brouillon\n");
  serveur.repondre_suite("POST", "/api/chat",
                         {reponse_outil("run", {{"cmd", "touch cree.txt"}}), reponse_texte("refusé, je m'arrête")});
  const processus::Resultat r = lancer({"--plain", "--run-mode", "ask", "crée un fichier"});
  ASSERT_EQ(r.code, 0) << r.erreurs.texte();
  EXPECT_FALSE(espace.existe("cree.txt"));
  EXPECT_NE(r.erreurs.texte().find("run refusé hors TTY (pas de confirmation possible) : touch cree.txt\n"
                                   "Relancez avec --yes, /run auto, ou VELMORA_RUN_MODE=auto."),
            std::string::npos)
      << r.erreurs.texte();
  const std::vector<ordered_json> corps = corps_chat();
  ASSERT_EQ(corps.size(), 2u);
  EXPECT_NE(corps[1]["messages"].back()["content"].get<std::string>().find("commande refusée par l'utilisateur"),
            std::string::npos);
  // --yes laisse passer la même commande.
  serveur.repondre_suite("POST", "/api/chat", {reponse_outil("run", {{"cmd", "touch cree.txt"}}), reponse_texte("ok")});
  EXPECT_EQ(lancer({"--plain", "-y", "--run-mode=ask", "crée un fichier"}).code, 0);
  EXPECT_TRUE(espace.existe("cree.txt"));
}

TEST_F(RequeteUnique, EchecsEtIndices) {
  // Serveur injoignable : l'erreur et l'indice français, statut 1, même sous --plain.
  const processus::Resultat r = lancer_velmora({"--plain", "bonjour"}, espace.racine(),
                                               env_velmora(home.chemin(), "http://127.0.0.1:1"));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.sortie.texte(), "");
  EXPECT_NE(r.erreurs.texte().find("Erreur"), std::string::npos);
  EXPECT_NE(r.erreurs.texte().find("Démarre Ollama (ollama serve), puis réessaie."), std::string::npos)
      << r.erreurs.texte();
  // Modèle absent du serveur : l'indice nomme le modèle donné au démarrage.
  serveur.repondre("POST", "/api/chat", ReponseScriptee::json(R"({"error": "model \"abc\" not found, try pulling it first"})", 404));
  const processus::Resultat r2 = lancer({"--model", "abc", "bonjour"});
  EXPECT_EQ(r2.code, 1);
  EXPECT_NE(r2.erreurs.texte().find("ollama pull abc"), std::string::npos) << r2.erreurs.texte();
  // Un réglage entier invalide arrête tout avec le statut 1 et un message qui le nomme.
  const processus::Resultat r3 = lancer({"bonjour"}, {{"MAX_TOOL_ROUNDS", "abc"}});
  EXPECT_EQ(r3.code, 1);
  EXPECT_NE(r3.erreurs.texte().find("MAX_TOOL_ROUNDS"), std::string::npos) << r3.erreurs.texte();
  EXPECT_EQ(serveur.nombre_requetes(), 1u);
}

// Commandes « / » et lignes sans modèle : aucune bannière, aucun appel au modèle.
TEST_F(RequeteUnique, CommandesSansModele) {
  const processus::Resultat aide = lancer({"  /help"});
  EXPECT_EQ(aide.code, 0);
  EXPECT_EQ(aide.sortie.texte().rfind("[■] Velmora — commandes /", 0), 0u) << aide.sortie.texte();
  EXPECT_NE(aide.sortie.texte().find("/status"), std::string::npos) << aide.sortie.texte();
  const processus::Resultat inconnue = lancer({"/foo"});
  EXPECT_EQ(inconnue.code, 0);
  EXPECT_NE(inconnue.erreurs.texte().find("Commande inconnue: /foo"), std::string::npos) << inconnue.erreurs.texte();
  // Une ligne de shell passe au shell intégré, dans l'espace de travail.
  espace.ecrire("present.txt", "x");
  const processus::Resultat ls = lancer({"--plain", "ls"});
  EXPECT_EQ(ls.code, 0);
  EXPECT_NE(ls.sortie.texte().find("present.txt"), std::string::npos) << ls.sortie.texte();
  EXPECT_EQ(serveur.nombre_requetes(), 0u);
}

// Ctrl-C pendant un appel au modèle qui ne répond pas : statut 130 sans attendre l'appel, « interrompu »
// montré, aucun processus laissé derrière.
TEST_F(RequeteUnique, InterruptionPendantUnAppelBloque) {
  ReponseScriptee bloquee;
  bloquee.morceaux = {{"{", std::chrono::milliseconds(0)}};
  bloquee.bloquer = true;
  serveur.repondre("POST", "/api/chat", bloquee);
  processus::Environnement env = env_velmora(home.chemin(), serveur.url());
  PseudoTerminal::Options o;
  o.argv = {VELMORA_BINAIRE, "bonjour"};
  o.env = std::map<std::string, std::string>(env.begin(), env.end());
  o.cwd = espace.racine().string();
  PseudoTerminal pt(o);
  ASSERT_TRUE(serveur.attendre_requetes(1, std::chrono::seconds(20)));
  pt.envoyer("\x03");
  // Le serveur ne répond jamais : sortir du tout montre que l'interruption n'attend pas l'appel (la
  // limite ne garde que d'un blocage, large pour une machine chargée).
  const std::optional<int> code = pt.attendre_fin(std::chrono::seconds(30));
  ASSERT_EQ(code, 130) << pt.sortie();
  EXPECT_NE(pt.sortie().find("interrompu"), std::string::npos) << pt.sortie();
  EXPECT_EQ(::kill(-pt.pid(), 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace velmora::test
