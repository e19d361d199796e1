// Aiguillage des lignes, marques « @ », mots de sortie et bannière simple du mode ligne.
#include "cli/lancement_routage.hpp"

#include <gtest/gtest.h>

#include "cli/lancement_boucle.hpp"

namespace velmora::cli {
namespace {

TEST(LancementRoutage, Routes) {
  // A slash line stays a command even when its name is unknown, and leading spaces change nothing
  // for commands or shell lines. Starting with a shell word is not enough: "ls 'pas fermé" has an
  // unclosed quote and goes to the agent.
  const std::vector<std::pair<std::string, Route>> cas = {
      {"/help", Route::COMMANDE},     {"   /status  ", Route::COMMANDE}, {"/foo bar", Route::COMMANDE},
      {"ls -la", Route::SHELL},       {"  pwd", Route::SHELL},          {"#ls", Route::AGENT},
      {"ls 'pas fermé", Route::AGENT}, {"lis le README", Route::AGENT},  {"", Route::AGENT},
  };
  for (const auto& [ligne, route] : cas) EXPECT_EQ(router(ligne), route) << ligne;
  // Sans passage au shell branché, aucune ligne n'en est une.
  Branchements sans_shell;
  // The same text gave SHELL above, so the route depends on the branches passed in as well as on
  // the line.
  EXPECT_EQ(router("ls -la", sans_shell), Route::AGENT);
}

TEST(LancementRoutage, SansMentions) {
  // An "@" goes only at the start of a word with text right behind it, and only one goes: "@@x"
  // keeps its second. "é@x" checks that a multibyte letter before the sign counts as part of the
  // word.
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"@src/main.c explique", "src/main.c explique"},
      {"lis @a.txt et @b/c.md", "lis a.txt et b/c.md"},
      {"écris à moi@exemple.org", "écris à moi@exemple.org"},
      {"seul @ ici", "seul @ ici"},
      {"fin @", "fin @"},
      {"\t@x", "\tx"},
      {"é@x", "é@x"},
      {"@@x", "@x"},
  };
  for (const auto& [entree, sortie] : cas) EXPECT_EQ(sans_mentions_simple(entree), sortie) << entree;
}

TEST(LancementBoucle, MotsDeSortieEtBanniereSimple) {
  for (const char* m : {"q", "Q", "exit", "Exit", "QUIT"}) EXPECT_TRUE(mot_de_sortie(m)) << m;
  // The whole line must match, so a request that merely begins with "quit" does not end the
  // session.
  for (const char* m : {"quit now", "qq", "", "sortir"}) EXPECT_FALSE(mot_de_sortie(m)) << m;

  commandes::Session s{.agent = nullptr, .model = "m", .ollama_host = "h"};
  // The banner shows the model passed as argument, "m:1", not the session's "m".
  EXPECT_EQ(banniere_simple("m:1", "/w", s), "Velmora — m:1 (run:smart)\nworkspace: /w\n\n");
  s.sandbox = true;
  EXPECT_EQ(banniere_simple("m", "/w", s), "Velmora — m (run:smart, sandbox)\nworkspace: /w\n\n");
  s.sandbox_backend = "bwrap";
  s.run_policy->definir_mode("ask", false);
  EXPECT_EQ(banniere_simple("m", "/w", s), "Velmora — m (run:ask, bwrap)\nworkspace: /w\n\n");
  s.read_only = true;
  // The session keeps its earlier settings, so this shows read-only replacing both the run mode
  // and "bwrap".
  EXPECT_EQ(banniere_simple("m", "/w", s), "Velmora — m (lecture seule)\nworkspace: /w\n\n");
}

}  // namespace
}  // namespace velmora::cli
