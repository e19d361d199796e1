#include "terminal/lecture_sans_attente.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include "outils/observation.hpp"
#include "terminal/paire_pty.hpp"

namespace velmora::terminal {
namespace {

// En mode canonique, où VMIN ne joue pas : rien qui attend rend EAGAIN aussitôt (une lecture ordinaire
// attendrait la touche suivante), une ligne finie se lit, la touche de fin sur une ligne vide rend 0 ;
// le descripteur d'origine, partagé avec le shell, reste bloquant.
TEST(LectureSansAttente, ModeCanoniqueSansJamaisAttendre) {
  test::PairePty pty;
  const int drapeaux = ::fcntl(pty.esclave(), F_GETFL);
  const LectureSansAttente lecture(pty.esclave());
  char tampon[64];
  errno = 0;
  EXPECT_EQ(lecture.lire(tampon, sizeof tampon), -1);
  EXPECT_EQ(errno, EAGAIN);

  pty.envoyer("ab\n");
  struct pollfd p = {pty.esclave(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  const ssize_t n = lecture.lire(tampon, sizeof tampon);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::string(tampon, 3), "ab\n");

  pty.envoyer("\x04");
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  EXPECT_EQ(lecture.lire(tampon, sizeof tampon), 0);
  EXPECT_EQ(::fcntl(pty.esclave(), F_GETFL), drapeaux);
}

}  // namespace
}  // namespace velmora::terminal
