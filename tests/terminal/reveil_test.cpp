// Détournements emboîtés d'un même signal : le signal reçu et pas encore lu n'est perdu ni en entrant
// dans un détournement intérieur ni en en sortant.
#include "terminal/reveil.hpp"

#include <csignal>

#include <poll.h>

#include <gtest/gtest.h>

namespace velmora::terminal {
namespace {

// Vrai quand le réveil sonne dans les 2 s.
bool sonne(const Reveil& r) {
  struct pollfd fd = {r.fd_lecture(), POLLIN, 0};
  return ::poll(&fd, 1, 2000) == 1;
}

TEST(SignalVersReveil, SignalNonLuPasseEntreDetournementsEmboites) {
  Reveil autour_r;
  {
    SignalVersReveil autour(SIGUSR2, autour_r);
    ::raise(SIGUSR2);
    ASSERT_TRUE(sonne(autour_r));
    autour_r.vider();
    {
      // Reçu par celui d'autour, pas encore lu : le détournement intérieur le voit et sonne.
      Reveil dedans_r;
      SignalVersReveil dedans(SIGUSR2, dedans_r);
      EXPECT_TRUE(sonne(dedans_r));
      EXPECT_TRUE(dedans.recu());
      EXPECT_FALSE(dedans.recu());
      // Reçu par l'intérieur après sa dernière lecture : celui d'autour le retrouve.
      ::raise(SIGUSR2);
      ASSERT_TRUE(sonne(dedans_r));
    }
    EXPECT_TRUE(autour.recu());
    EXPECT_FALSE(autour.recu());
    ::raise(SIGUSR2);
    ASSERT_TRUE(sonne(autour_r));
  }
  // Un détournement qui n'est dans aucun autre part d'un drapeau baissé.
  Reveil r;
  SignalVersReveil seul(SIGUSR2, r);
  EXPECT_FALSE(seul.recu());
}

}  // namespace
}  // namespace velmora::terminal
