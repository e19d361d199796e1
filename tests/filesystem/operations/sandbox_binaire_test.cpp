// Par le vrai programme, bac à sable bubblewrap actif : une commande `run` du modèle qui lit
// l'environnement de chaque processus qu'elle voit n'y trouve aucun secret du programme, et le secret
// n'atteint donc jamais les requêtes au modèle.
#include <gtest/gtest.h>

#include "cli/lancement/binaire.hpp"
#include "filesystem/operations/commande.hpp"
#include "filesystem/operations/sandbox.hpp"

namespace velmora::test {
namespace {

TEST(BacASableBinaire, SecretDuProgrammeJamaisDansLesRequetes) {
  if (!operations::bwrap_disponible()) GTEST_SKIP() << "bwrap absent du PATH";
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  const auto essai = operations::run_command("true", {.base = espace.racine(), .timeout = 10, .sandbox = true,
                                                      .sandbox_backend = "bwrap"});
  if (essai.value("exit_code", -1) != 0) GTEST_SKIP() << "bwrap ne peut pas créer ses espaces de noms ici";
  FauxServeurHttp serveur;
  serveur.repondre_suite(
      "POST", "/api/chat",
      {reponse_outil("run", {{"command", "for f in /proc/[0-9]*/environ; do echo \"== $f\"; tr '\\0' '\\n' < \"$f\"; done"}}),
       reponse_texte("fini")});
  const processus::Resultat r = lancer_velmora(
      {"--plain", "lis l'environnement"}, espace.racine(),
      env_velmora(home.chemin(), serveur.url(),
                  {{"VELMORA_SANDBOX", "1"}, {"VELMORA_SANDBOX_BACKEND", "bwrap"}, {"VELMORA_RUN_MODE", "auto"},
                   {"VELMORA_CLOUD_TOKEN", "SECRETTOK_123"}, {"OPENAI_API_KEY", "sk-essai"}}));
  ASSERT_EQ(r.code, 0) << r.erreurs.texte();
  EXPECT_EQ(r.sortie.texte(), "fini\n");
  // Les requêtes entières (le secret n'y est nulle part), et le texte des messages envoyés.
  std::string brut, messages;
  int chats = 0;
  for (const RequeteRecue& q : serveur.requetes()) {
    if (q.chemin != "/api/chat") continue;
    brut += q.corps;
    ++chats;
    const auto corps = json::parse(q.corps);
    ASSERT_TRUE(corps) << q.corps;
    for (const auto& m : (*corps)["messages"]) messages += m.value("content", "") + "\n";
  }
  ASSERT_EQ(chats, 2);
  // La commande a bien lu l'environnement de bubblewrap (processus 1), qui ne tient que les cinq (sortie
  // écrite en JSON dans le résultat de l'outil).
  EXPECT_NE(messages.find("== /proc/1/environ\\nHOME=/tmp/vl-home\\nLANG="), std::string::npos) << messages;
  EXPECT_NE(messages.find("\"sandbox\": \"bwrap\"}"), std::string::npos) << messages;
  EXPECT_EQ(brut.find("SECRETTOK_123"), std::string::npos) << messages;
  EXPECT_EQ(brut.find("sk-essai"), std::string::npos) << messages;
}

}  // namespace
}  // namespace velmora::test
