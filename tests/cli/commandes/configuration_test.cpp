#include "cli/commandes/configuration.hpp"

#include <string>

#include <gtest/gtest.h>

#include "cli/commandes/banc.hpp"
#include "socle/texte.hpp"

namespace velmora::commandes {
namespace {

using test_banc::Banc;

// Les réglages de l'agent sont lus une fois par processus : les variables sont posées avant le banc.
TEST(Configuration, BlocAvecLesValeursParDefaut) {
  test::VariablesEnv env;
  for (const char* v : {"OLLAMA_MODEL", "OLLAMA_HOST", "MAX_TOOL_ROUNDS", "CONTEXT_CHAR_BUDGET", "ASK_CHAR_BUDGET"})
    env.retirer(v);
  Banc b;
  b.session->model.set("apres-switch");
  const std::string attendu = "model           : apres-switch\n"
                              "ollama_host     : http://127.0.0.1:11434\n"
                              "workspace       : " + b.ws() + "\n"
                              "max_tool_rounds : 40\n"
                              "context_char_budget : 500000\n"
                              "ask_char_budget : 0 (0 = désactivé)\n"
                              "OLLAMA_MODEL    : ministral-3:3b\n"
                              "OLLAMA_HOST     : http://127.0.0.1:11434\n"
                              "MAX_TOOL_ROUNDS : 40\n"
                              "CONTEXT_CHAR_BUDGET : 500000\n"
                              "ASK_CHAR_BUDGET : 0 (0 = off)\n\n";
  for (const char* ligne : {"/config", "/config show", "/config SHOW en plus"}) {
    const auto s = b.lancer(ligne);
    EXPECT_EQ(s.out, attendu) << ligne;
    EXPECT_EQ(s.err, "") << ligne;
  }
  for (const char* ligne : {"/config list", "/config \" show\""}) {
    const auto s = b.lancer(ligne);
    EXPECT_EQ(s.out, "") << ligne;
    EXPECT_EQ(s.err, "Sous-commande inconnue — show\n") << ligne;
  }
}

TEST(Configuration, VariablesPoseesMontreesTellesQuelles) {
  test::VariablesEnv env;
  env.poser("MAX_TOOL_ROUNDS", "012");
  env.poser("OLLAMA_MODEL", "");
  env.poser("ASK_CHAR_BUDGET", " 5 ");
  Banc b;
  // Les réglages de l'agent sont lus une fois par processus, au premier agent construit : ceux de ce
  // banc sont posés ici pour ne pas dépendre des tests lancés avant lui.
  b.agent->max_rounds = 12;
  b.agent->ask_char_budget = 5;
  const auto l = texte::decouper(b.lancer("/config").out, "\n");
  EXPECT_EQ(l[3], "max_tool_rounds : 12");
  EXPECT_EQ(l[5], "ask_char_budget : 5 (0 = désactivé)");
  EXPECT_EQ(l[6], "OLLAMA_MODEL    : ");
  EXPECT_EQ(l[8], "MAX_TOOL_ROUNDS : 012");
  EXPECT_EQ(l[10], "ASK_CHAR_BUDGET :  5  (0 = off)");
}

}  // namespace
}  // namespace velmora::commandes
