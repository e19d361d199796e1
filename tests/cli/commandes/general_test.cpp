#include "cli/commandes/general.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/commandes/banc.hpp"
#include "fakes/ecran_faux.hpp"
#include "outils/enfant_terminal.hpp"
#include "socle/texte.hpp"

namespace velmora::commandes {
namespace {

using test_banc::Banc;
using test_banc::Json;

#define ESC "\x1b"

const char* const AIDE =
    "[■] Velmora — commandes /\n"
    "  ↑↓ Tab pour naviguer dans la palette\n"
    "\n"
    "  Général\n"
    "    /help  Aide complète des commandes\n"
    "    /status  État de la session\n"
    "    /clear  Effacer l'écran\n"
    "    /version  Version Velmora\n"
    "\n"
    "  Workspace\n"
    "    /pwd  Afficher le workspace actuel\n"
    "    /path  Changer ou afficher le workspace\n"
    "    /ls  Lister un répertoire (direct)\n"
    "    /tree  Arborescence d'un répertoire\n"
    "    /find  Chercher des fichiers par motif\n"
    "    /read  Lire un fichier (direct)\n"
    "    /grep  Chercher du texte dans les fichiers\n"
    "\n"
    "  Session IA\n"
    "    /reset  Réinitialiser la conversation\n"
    "    /history  Historique (summary, show, clear)\n"
    "    /plan  Afficher le plan de tâches (todos)\n"
    "    /export  Exporter la conversation\n"
    "\n"
    "  Modèle & config\n"
    "    /model  Modèle local ou Cloud (list ou nom)\n"
    "    /cloud  Compte Velmora Cloud (login, usage)\n"
    "    /mcp  Serveurs MCP (list, add, tools, …)\n"
    "    /run  Autorisation run (ask|auto|smart)\n"
    "    /tools  Lister les outils agent\n"
    "    /config  Configuration session\n"
    "\n"
    "  Sous-commandes\n"
    "    /history summary  Résumé de l'historique (défaut)\n"
    "    /history show  Afficher les derniers messages\n"
    "    /history clear  Vider l'historique (= /reset)\n"
    "    /model list  Lister les modèles locaux et Cloud\n"
    "    /cloud login  Ouvrir une session Velmora Cloud\n"
    "    /cloud register  Créer un compte Cloud\n"
    "    /cloud logout  Fermer la session Cloud\n"
    "    /cloud status  Mode, compte et usage\n"
    "    /cloud usage  Consommation Cloud du mois\n"
    "    /mcp status  État des serveurs MCP\n"
    "    /mcp list  Config fusionnée (global + workspace)\n"
    "    /mcp add  Ajouter un serveur (stdio ou --url)\n"
    "    /mcp remove  Retirer un serveur\n"
    "    /mcp enable  Activer un serveur\n"
    "    /mcp disable  Désactiver un serveur\n"
    "    /mcp tools  Lister les outils MCP exposés\n"
    "    /mcp reload  Recharger config et connexions\n"
    "    /config show  Afficher toute la configuration\n"
    "    /run ask  Demander avant chaque run\n"
    "    /run auto  Exécuter sans demander\n"
    "    /run smart  Demander seulement si risqué\n"
    "    /run clear  Effacer les motifs de session\n"
    "\n"
    "  Shell intégré:\n"
    "    ls, cd, pwd, cat, mkdir, rm, cp, mv, grep, find, tree…\n"
    "\n"
    "  Exemples:\n"
    "    /find *.py\n"
    "    /grep TODO\n"
    "    /read README.md\n"
    "    /model list\n"
    "    /run smart\n"
    "    /export conversation.md\n"
    "\n"
    "  Texte libre → agent IA  ·  quit → quitter\n"
    "\n";

TEST(Aide, TexteCompletQuelsQueSoientLesArguments) {
  Banc b;
  for (const char* ligne : {"/help", "/help /ls encore"}) {
    const auto s = b.lancer(ligne);
    EXPECT_EQ(s.out, AIDE) << ligne;
    EXPECT_EQ(s.err, "");
  }
}

TEST(Outils, ListeDuRegistre) {
  struct Cas {
    std::vector<std::string> outils;
    std::string attendu;
  };
  for (const Cas& c : {Cas{{"read", "grep", "mcp__srv__x"}, "[■] Outils\n\n  read\n  grep\n  mcp__srv__x\n\n"},
                       Cas{{}, "[■] Outils\n\n\n"}}) {
    Banc b(c.outils);
    EXPECT_EQ(b.lancer("/tools x").out, c.attendu);
  }
}

TEST(VersionCmd, LigneDeVersion) {
  Banc b;
  test::VariablesEnv env;
  env.retirer("VELMORA_VERSION");
  EXPECT_EQ(b.lancer("/version").out, "Velmora 0.3.0\n\n");
  env.poser("VELMORA_VERSION", "v1.4.2");
  EXPECT_EQ(b.lancer("/version extra").out, "Velmora 1.4.2\n\n");
}

TEST(Effacer, RouteSimpleSansBadgeNiHistoriqueTouche) {
  Banc b;
  b.session->plain = true;
  b.session->read_only = true;
  b.session->sandbox = true;
  b.agent->history = Json::array({{{"role", "system"}, {"content", "S"}}, {{"role", "user"}, {"content", "q"}}});
  auto s = b.lancer("/clear");
  EXPECT_EQ(s.out, ESC "[2J" ESC "[H" "Velmora — m (local)\nworkspace: " + b.ws() + "\n\n");
  EXPECT_EQ(b.agent->history.size(), 2u);
  b.agent->set_client(true);
  b.session->model.set("gros");
  s = b.lancer("/clear");
  EXPECT_EQ(s.out, ESC "[2J" ESC "[H" "Velmora — gros (cloud)\nworkspace: " + b.ws() + "\n\n");
}

TEST(Effacer, PleinEcran) {
  Banc b;
  test::EcranFaux ecran;
  EXPECT_EQ(b.lancer("/clear").out, "");
  const auto appels = ecran.appels();
  ASSERT_EQ(appels.size(), 1u);
  EXPECT_EQ(appels[0].operation, "reafficher");
  EXPECT_EQ(appels[0].nom, "m");
  EXPECT_EQ(appels[0].donnees, Json({{"workspace", b.ws()}, {"cloud", false}}));
}

TEST(Statut, Formateur) {
  const Statut base{.workspace = "/w", .model = "m", .ollama_host = "http://h:1", .outils = {"read", "grep"},
                    .tours = 2, .rounds = 40, .run_mode = "smart", .chars_envoyes = 1200,
                    .context_char_budget = 500000};
  EXPECT_EQ(formater_statut(base),
            "workspace   : /w\n"
            "model       : m\n"
            "ollama      : http://h:1\n"
            "client      : local\n"
            "lecture seule: non\n"
            "run mode    : smart\n"
            "sandbox     : non\n"
            "outils      : read, grep\n"
            "tours max   : 40\n"
            "tours user  : 2\n"
            "todos       : 0\n"
            "fenêtre     : 1200/500000");
  struct Cas {
    std::function<void(Statut&)> changer;
    std::size_t ligne;
    std::string attendu;
  };
  const std::vector<Cas> cas = {
      {[](Statut& s) { s.read_only = true; }, 4, "lecture seule: oui"},
      {[](Statut& s) { s.read_only = true; }, 5, "run mode    : —"},
      {[](Statut& s) { s.run_mode = "", s.confirm_run = true; }, 5, "run mode    : ask"},
      {[](Statut& s) { s.run_mode = ""; }, 5, "run mode    : auto"},
      {[](Statut& s) { s.sandbox = true, s.sandbox_backend = "docker"; }, 6, "sandbox     : docker"},
      {[](Statut& s) { s.sandbox = true; }, 6, "sandbox     : oui"},
      {[](Statut& s) { s.outils.clear(); }, 7, "outils      : aucun"},
      {[](Statut& s) { s.context_char_budget = 0; }, 11, "fenêtre     : 1200"},
      {[](Statut& s) { s.ask_char_budget = 1; }, 12, "ask plafond : 1200/1"},
  };
  for (const auto& c : cas) {
    Statut s = base;
    c.changer(s);
    const auto lignes = texte::decouper(formater_statut(s), "\n");
    ASSERT_GT(lignes.size(), c.ligne);
    EXPECT_EQ(lignes[c.ligne], c.attendu);
    EXPECT_EQ(lignes.size(), s.ask_char_budget > 0 ? 13u : 12u);
  }
}

TEST(Statut, ModeCloudLitLAdresseDuService) {
  test::HomeTemp home;
  test::VariablesEnv env;
  env.poser("VELMORA_CLOUD_URL", "https://nuage.example/");
  const auto l = texte::decouper(formater_statut({.workspace = "/w", .model = "m", .ollama_host = "http://h:1",
                                                   .cloud = true}),
                                 "\n");
  EXPECT_EQ(l[2], "api         : https://nuage.example");
  EXPECT_EQ(l[3], "client      : cloud");
}

TEST(Statut, ValeursLuesDansLaSessionEtLAgent) {
  Banc b({"read"}, [](OptionsAgent& o) {
    o.max_rounds = 7;
    o.context_char_budget = 0;
    o.ask_char_budget = 900;
  });
  b.session->run_policy->affecter_mode("ask");
  b.session->sandbox = true;
  b.session->sandbox_backend = "bwrap";
  b.session->model.set("autre");  // la session prime sur l'agent
  b.agent->history = Json::array({{{"role", "system"}, {"content", "S"}}, {{"role", "user"}, {"content", "q"}}});
  b.agent->plan->ecrire(Json::array({{{"id", "1"}, {"content", "a"}, {"status", "completed"}},
                                     {{"id", "2"}, {"content", "b"}, {"status", "cancelled"}}}),
                        false);
  b.agent->_chars_envoyes = 321;
  const std::string attendu = "workspace   : " + b.ws() +
                              "\n"
                              "model       : autre\n"
                              "ollama      : http://127.0.0.1:11434\n"
                              "client      : local\n"
                              "lecture seule: non\n"
                              "run mode    : ask\n"
                              "sandbox     : bwrap\n"
                              "outils      : read\n"
                              "tours max   : 7\n"
                              "tours user  : 1\n"
                              "todos       : 2\n"
                              "fenêtre     : 321\n"
                              "ask plafond : 321/900\n\n";
  EXPECT_EQ(b.lancer("/status").out, attendu);
  EXPECT_EQ(b.lancer("/status en plus").out, attendu);
  b.agent->read_only = true;
  EXPECT_NE(b.lancer("/status").out.find("lecture seule: oui\nrun mode    : —\n"), std::string::npos);
}

// Enfant dans un pseudo-terminal : couleurs actives.
TEST(GeneralEnfant, DISABLED_dans_un_terminal) {
  if (std::getenv("VELMORA_ENFANT_GENERAL") == nullptr) GTEST_SKIP();
  test::montrer_valeur("aide", texte_aide());
}

TEST(Aide, EnCouleurs) {
  const auto r = test::lancer_enfant_terminal("GeneralEnfant.DISABLED_dans_un_terminal", "VELMORA_ENFANT_GENERAL");
  ASSERT_EQ(r.count("aide"), 1u) << "l'enfant n'a rien imprimé";
  const auto l = texte::decouper(r.at("aide"), "\n");
  const std::string accent = ESC "[38;2;255;107;26m", reset = ESC "[0m";
  EXPECT_EQ(l[0], accent + ESC "[1m[■] Velmora — commandes /" + reset);
  EXPECT_EQ(l[1], ESC "[2m  ↑↓ Tab pour naviguer dans la palette" + reset);
  EXPECT_EQ(l[3], accent + ESC "[1m  Général" + reset);
  EXPECT_EQ(l[4], "    " + accent + "/help" + reset + "  Aide complète des commandes");
  EXPECT_EQ(l[33], "    " + accent + "/history summary" + reset + "  Résumé de l'historique (défaut)");
  EXPECT_EQ(l.back(), "  Texte libre → agent IA  ·  quit → quitter");
}

}  // namespace
}  // namespace velmora::commandes
