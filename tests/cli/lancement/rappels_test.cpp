// Rappels de l'agent : la confirmation des commandes `run` sur la commande alignée par le registre.
#include "cli/lancement_rappels.hpp"

#include <gtest/gtest.h>

#include "outils/capture.hpp"
#include "outils/fixtures.hpp"
#include "filesystem/outils/outils.hpp"

namespace velmora::cli {
namespace {

using ordered_json = velmora::json::Valeur;

TEST(LancementRappels, ConfirmationSurLaCommandeAlignee) {
  test::EspaceTemp espace;
  auto outils = std::make_shared<Tools>(default_tools(espace.racine()));
  auto policy = std::make_shared<RunPolicy>("ask");
  std::vector<std::string> demandees;
  bool reponse = true;
  OnBeforeTool before = _fabriquer_before_tool(
      true, policy, [&] { return outils; },
      [&](const std::string& cmd, bool plain, const std::shared_ptr<RunPolicy>& p) {
        EXPECT_TRUE(plain);
        EXPECT_EQ(p, policy);
        demandees.push_back(cmd);
        return reponse;
      });
  const std::vector<std::pair<ordered_json, std::string>> cas = {
      {{{"command", "ls -la"}}, "ls -la"},
      {{{"cmd", "make test"}}, "make test"},
      {{{"command", ""}, {"cmd", "git status"}}, "git status"},
      {{{"command", ordered_json::array({"a", "b"})}}, "a,b"},
      {ordered_json::object(), ""},
      {{{"command", "x"}, {"timeout", "pas un nombre"}}, "x"},
  };
  for (const auto& [args, attendue] : cas) {
    demandees.clear();
    EXPECT_TRUE(before("run", args)) << args;
    ASSERT_EQ(demandees.size(), 1u) << args;
    EXPECT_EQ(demandees[0], attendue) << args;
  }
  // Les autres outils ne sont jamais demandés, et la réponse de la question est rendue telle quelle.
  demandees.clear();
  reponse = false;
  for (const char* nom : {"edit", "write", "mkdir", "Run", "verify:run"})
    EXPECT_TRUE(before(nom, {{"command", "rm -rf /"}})) << nom;
  EXPECT_TRUE(demandees.empty());
  EXPECT_FALSE(before("run", {{"command", "rm -rf x"}}));
}

// Sans terminal, la vraie question refuse ce que la politique veut confirmer et laisse passer le reste.
TEST(LancementRappels, ConsoleSansTerminal) {
  test::HomeTemp home;
  test::EspaceTemp espace;
  auto outils = std::make_shared<Tools>(default_tools(espace.racine()));
  auto policy = std::make_shared<RunPolicy>("smart");
  OnBeforeTool before = _fabriquer_before_tool(true, policy, [&] { return outils; });
  test::CaptureFlux err(2);
  EXPECT_TRUE(before("run", {{"command", "ls"}}));
  EXPECT_FALSE(before("run", {{"command", "rm -rf build"}}));
  EXPECT_FALSE(before("run", ordered_json::object()));
  const std::string e = err.finir();
  EXPECT_NE(e.find("run refusé hors TTY (pas de confirmation possible) : rm -rf build\n"), std::string::npos) << e;
  EXPECT_NE(e.find("run refusé hors TTY (pas de confirmation possible) : (commande vide)\n"), std::string::npos) << e;
  policy->definir_mode("auto", false);
  EXPECT_TRUE(before("run", {{"command", "rm -rf build"}}));
}

}  // namespace
}  // namespace velmora::cli
