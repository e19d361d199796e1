// Requête unique dont la sortie standard va dans un tube que son lecteur ferme tôt (`| head -1`) : le
// programme finit avec le statut d'un programme arrêté par SIGPIPE, sans rien écrire sur l'erreur
// standard (comme la plupart des programmes en ligne de commande). En sortie encadrée : les traces
// écrites pendant la requête trouvent le tube fermé.
#include <csignal>

#include <gtest/gtest.h>

#include "cli/lancement/binaire.hpp"

namespace velmora::test {
namespace {

TEST(SortieFermee, LecteurDuTubeParti) {
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
  // La commande attend que `head` soit parti (le fichier « parti » posé une fois le tube fermé de ce
  // côté) : les lignes d'après n'ont plus de lecteur.
  serveur.repondre_suite("POST", "/api/chat",
                         {reponse_outil("run", {{"command", "echo un; until [ -e parti ]; do sleep 0.02; done"}}),
                          reponse_texte("deux\ntrois")});
  processus::Options o;
  o.argv = {"bash", "-c", "\"$0\" \"$@\" | { head -1; exec <&-; : > parti; }; echo \"statut=${PIPESTATUS[0]}\"",
            VELMORA_BINAIRE, "attends"};
  o.cwd = espace.racine().string();
  o.env = env_velmora(home.chemin(), serveur.url(), {{"VELMORA_RUN_MODE", "auto"}});
  o.delai = std::chrono::seconds(60);
  const processus::Resultat r = processus::executer(o);
  ASSERT_EQ(r.code, 0) << r.erreurs.texte();
  EXPECT_NE(r.sortie.texte().find("statut=" + std::to_string(128 + SIGPIPE)), std::string::npos) << r.sortie.texte();
  EXPECT_EQ(r.erreurs.texte(), "");
}

}  // namespace
}  // namespace velmora::test
