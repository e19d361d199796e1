// Le vrai programme, entrée standard en tube : la fin de l'entrée pendant une question d'une commande
// annule cette question (rien n'est envoyé, une ligne de statut le dit) et la session continue jusqu'à
// sa propre fin ; le programme ne s'arrête jamais en catastrophe.
#include <gtest/gtest.h>

#include "cli/lancement/binaire.hpp"

namespace velmora::test {
namespace {

using ordered_json = velmora::json::Valeur;

struct CasQuestion {
  const char* nom;
  std::vector<std::string> args;
  std::string entree;
  std::string question;  // écrite avant l'annulation (vide : la ligne ne pose aucune question)
  bool annulee;          // « · connexion annulée » attendue
};

TEST(QuestionsFinEntree, ChaqueQuestionAnnuleeSansArret) {
  const std::vector<CasQuestion> cas = {
      {"login, courriel", {}, "/cloud login\n", "email : ", true},
      {"login, mot de passe", {}, "/cloud login a@b.fr\n", "mot de passe : ", true},
      {"register, courriel", {}, "/cloud register\n", "email : ", true},
      {"register, mot de passe", {}, "/cloud register a@b.fr\n", "mot de passe : ", true},
      {"login sous --plain", {"--plain"}, "/cloud login\n", "email : ", true},
      {"login en requête unique", {"/cloud login"}, "", "email : ", true},
      {"courriel donné, fin au mot de passe", {}, "/cloud login\na@b.fr\n", "mot de passe : ", true},
      {"/mcp", {}, "/mcp\n", "", false},
      {"/model", {}, "/model\n", "", false},
      {"confirmation de run", {}, "lance une commande\n", "", false},
  };
  for (const CasQuestion& c : cas) {
    SCOPED_TRACE(c.nom);
    DossierTemp home{"velmora-home"};
    EspaceTemp espace;
    FauxServeurHttp serveur;
    serveur.repondre_suite("POST", "/api/chat",
                           {reponse_outil("run", {{"command", "echo bonjour"}}), reponse_texte("fini")});
    const auto env = env_velmora(home.chemin(), serveur.url(),
                                 {{"VELMORA_CLOUD_URL", serveur.url()}, {"VELMORA_RUN_MODE", "ask"}});
    const processus::Resultat r = lancer_velmora(c.args, espace.racine(), env, c.entree);
    const std::string sortie = r.sortie.texte();
    const std::string erreurs = r.erreurs.texte();
    EXPECT_EQ(r.code, 0) << sortie << erreurs;
    EXPECT_EQ(erreurs.find("terminate"), std::string::npos) << erreurs;
    if (!c.question.empty()) EXPECT_NE(sortie.find(c.question + "\n"), std::string::npos) << sortie;
    EXPECT_EQ(sortie.find("· connexion annulée\n") != std::string::npos, c.annulee) << sortie;
    for (const auto& requete : serveur.requetes()) EXPECT_NE(requete.chemin.rfind("/api/auth/", 0), 0u);
    if (std::string(c.nom) == "confirmation de run") {
      EXPECT_NE(erreurs.find("run refusé hors TTY"), std::string::npos) << erreurs;
      EXPECT_NE(sortie.find("fini"), std::string::npos) << sortie;
    }
  }
}

}  // namespace
}  // namespace velmora::test
