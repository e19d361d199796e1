// Commandes en cours tuées à la fin du programme : le groupe entier (petit-enfant compris) part, la
// commande rend son résultat comme une commande tuée, et une commande finie n'est plus visée.
#include <signal.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "filesystem/operations/commande.hpp"
#include "outils/fixtures.hpp"

namespace velmora::operations {
namespace {

using Json = velmora::json::Valeur;

TEST(CommandesEnCours, FinDuProgrammeTueLeGroupeDesCommandesEnCours) {
  test::VariablesEnv env;
  env.retirer("VELMORA_SANDBOX");
  test::DossierTemp espace{"velmora-espace"};
  const OptionsRun o{.base = espace.chemin(), .timeout = 600, .sandbox = false, .sandbox_backend = std::nullopt};

  EXPECT_EQ(run_command("true", o)["exit_code"], 0);
  EXPECT_EQ(terminer_commandes_en_cours(), 0u) << "une commande finie n'est plus inscrite";

  // Un petit-enfant en arrière-plan garde le tube ouvert : seul l'arrêt du groupe rend la main.
  auto r = std::async(std::launch::async, [&] { return run_command("sleep 1000 & echo parti; wait", o); });
  std::size_t vises = 0;
  for (int i = 0; i < 500 && vises == 0; ++i) {
    vises = terminer_commandes_en_cours();
    if (vises == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(vises, 1u);
  ASSERT_EQ(r.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const Json j = r.get();
  EXPECT_EQ(j["exit_code"], -SIGKILL) << j;
  EXPECT_EQ(terminer_commandes_en_cours(), 0u);
}

}  // namespace
}  // namespace velmora::operations
