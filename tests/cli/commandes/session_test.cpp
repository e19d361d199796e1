/*
 * Checks the defaults of a session built from its required fields, that two sessions never share a
 * run policy, and that the model name and the confirmation flag can be read and written from
 * different threads.
 */
#include "cli/commandes/session.hpp"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli/commandes/banc.hpp"

namespace velmora::commandes {
namespace {

using test_banc::Banc;

TEST(Session, ValeursParDefautEtPolitiquesDistinctes) {
  Banc b;
  Session s{.agent = b.agent, .model = "m", .ollama_host = "h"};
  EXPECT_FALSE(s.plain);
  EXPECT_FALSE(s.read_only);
  EXPECT_FALSE(s.confirm_run.load());  // même si la politique demanderait
  EXPECT_FALSE(s.sandbox);
  EXPECT_EQ(s.sandbox_backend, "");
  EXPECT_EQ(s.mcp, nullptr);
  ASSERT_NE(s.run_policy, nullptr);
  EXPECT_EQ(s.run_policy->mode(), "smart");
  EXPECT_TRUE(s.run_policy->motifs().empty());
  Session t{.agent = b.agent, .model = "m", .ollama_host = "h", .confirm_run = true, .sandbox = true,
            .sandbox_backend = "bwrap"};
  // Sharing one policy would let a mode change in one session leak into another, as the switch to
  // auto below would show.
  EXPECT_NE(s.run_policy, t.run_policy);
  t.run_policy->affecter_mode("auto");
  EXPECT_EQ(s.run_policy->mode(), "smart");
  EXPECT_TRUE(t.confirm_run.load());
  EXPECT_EQ(t.sandbox_backend, "bwrap");
}

// Le fil de l'interface lit le modèle et le drapeau pendant qu'une commande les réécrit sur un autre.
TEST(Session, ModeleEtConfirmationSurPlusieursFils) {
  Banc b;
  Session& s = *b.session;
  std::thread ecrivain([&] {
    for (int i = 0; i < 2000; ++i) {
      // Alternating a 64-character name with a short one changes the string's length at each
      // write, so a half-written value would match none of the accepted ones.
      s.model.set(i % 2 ? std::string(64, 'a') : "court");
      s.confirm_run.store(i % 2 == 0);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const std::string m = s.model.get();
    EXPECT_TRUE(m == "m" || m == "court" || m == std::string(64, 'a'));
  }
  // The final checks need the writer finished: its last pass has i = 1999, which is odd, hence the
  // long name and a false flag.
  ecrivain.join();
  EXPECT_EQ(s.model.get(), std::string(64, 'a'));
  EXPECT_FALSE(s.confirm_run.load());
}

}  // namespace
}  // namespace velmora::commandes
