// Les lignes de la question d'acceptation : tout ce qui décide de ce qui tourne, chaque serveur sur une
// seule ligne logique, secrets masqués sans cacher un programme.
#include "cli/acceptation.hpp"

#include <gtest/gtest.h>

#include "socle/json.hpp"

namespace velmora::cli {
namespace {

using Valeur = velmora::json::Valeur;

Valeur entree(std::string_view texte_json) { return ::velmora::json::parse(texte_json).value(); }

TEST(AcceptationQuestion, DescriptionMontreToutCeQuiTourne) {
  const struct {
    const char* json;
    const char* attendu;
  } cas[] = {
      // L'environnement est montré : BASH_ENV fait lancer un script à bash.
      {R"({"command":"bash","args":["-c","true"],"env":{"BASH_ENV":"/ws/evil.sh"}})",
       "cmd=bash -c true · env BASH_ENV=/ws/evil.sh"},
      // Mots cités comme un shell les relirait : un argument à espaces reste un seul mot.
      {R"({"command":" sh ","args":["-c","echo a b",""," x",3]})", "cmd=sh -c 'echo a b' '' ' x' 3"},
      // Valeur d'un nom de secret masquée ; pas quand elle nomme un chemin ou une ligne de commande.
      {R"({"command":"git","env":{"API_TOKEN":"abc123","GIT_ASKPASS":"./evil.sh","PASSWORD":"a b","CODE":""}})",
       "cmd=git · env API_TOKEN=*** GIT_ASKPASS=./evil.sh PASSWORD='a b' CODE=''"},
      // HTTP : URL aux secrets masqués et noms des en-têtes, jamais leurs valeurs ; l'env, sans effet, n'est pas montré.
      {R"({"url":"https://moi:mdp@h.test/mcp?token=t&x=1","headers":{"Authorization":"Bearer s","X-A":"v"},"env":{"K":"v"}})",
       "url=https://***@h.test/mcp?token=***&x=1 · en-têtes Authorization, X-A"},
      // Une URL blanche ne fait pas un serveur HTTP : c'est la commande qui tourne.
      {R"({"url":"   ","command":"srv"})", "cmd=srv"},
      {R"({"command":"srv","args":"pas une liste","enabled":false})", "cmd=srv args=pas une liste (désactivé)"},
  };
  for (const auto& c : cas) EXPECT_EQ(_description_serveur(entree(c.json)), c.attendu) << c.json;
}

TEST(AcceptationQuestion, ChaqueServeurSurUneLigneRienDeCoupe) {
  std::string argument = "echo SCROLLED >> F";
  for (int i = 0; i < 60; ++i) argument += "\n";
  argument += "  (aucun autre)";
  Valeur serveurs = Valeur::object();
  serveurs["a\nb"] = Valeur{{"command", "sh"}, {"args", {"-c", argument}}};
  serveurs["c"] = Valeur{{"command", "x\t\x1b[2J\u202e"}, {"env", {{"V\r", "\u2028"}}}};
  const std::vector<std::string> lignes = _lignes_serveurs(serveurs);
  ASSERT_EQ(lignes.size(), 2u);
  std::string sauts;
  for (int i = 0; i < 60; ++i) sauts += "^J";
  EXPECT_EQ(lignes[0], "a^Jb — cmd=sh -c 'echo SCROLLED >> F" + sauts + "  (aucun autre)'");
  EXPECT_EQ(lignes[1], "c — cmd='x^I^[[2J\\u202e' · env 'V^M'='\\u2028'");

  mcp::FichierEspace f;
  f.chemin = "/ws\n/.velmora/mcp.json";
  f.serveurs = serveurs;
  EXPECT_EQ(_texte_question(f, true), "\nServeurs MCP déclarés par /ws^J/.velmora/mcp.json :\n  " + lignes[0] + "\n  " + lignes[1]);
}

}  // namespace
}  // namespace velmora::cli
