/*
 * Checks the input side of the terminal loop against real descriptors and signals, then size
 * reading and frame output. A single wait watches the input and the wake-up, and reports data,
 * deadline, wake-up or end of input. Signals reach the loop by being turned into wake-ups, so a
 * resize or a signal interrupts a wait that has no limit. Pipes stand in for the input, and
 * pseudo-terminals serve where a real terminal is needed.
 */
#include "terminal/lecteur.hpp"

#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "terminal/reveil.hpp"
#include "terminal/sortie.hpp"
#include "terminal/taille.hpp"

namespace velmora::terminal {
namespace {

using namespace std::chrono_literals;

// Owns both ends of a pipe, with -1 meaning already closed. A test that closes an end by hand must
// reset it to -1, or the destructor would close a descriptor number that may have been reused.
struct Tube {
  int lecture = -1, ecriture = -1;
  Tube() {
    int f[2];
    if (::pipe(f) != 0) throw std::runtime_error("pipe");
    lecture = f[0];
    ecriture = f[1];
  }
  ~Tube() {
    if (lecture >= 0) ::close(lecture);
    if (ecriture >= 0) ::close(ecriture);
  }
};

TEST(Lecteur, OctetsReveilEcheanceEtFin) {
  Tube entree;
  Reveil reveil;
  Lecteur lecteur(entree.lecture, &reveil);
  std::string recus;

  auto a = lecteur.attendre(Horloge::now() + 20ms, recus);
  EXPECT_TRUE(a.delai);
  EXPECT_FALSE(a.donnees || a.reveil || a.fin);

  ASSERT_EQ(::write(entree.ecriture, "abc", 3), 3);
  // Without a deadline the wait ends only on an event; the bytes are already in the pipe, so it
  // returns at once.
  a = lecteur.attendre(std::nullopt, recus);
  EXPECT_TRUE(a.donnees);
  EXPECT_EQ(recus, "abc");

  // Réveil depuis un autre fil pendant une attente sans limite.
  std::thread t([&] {
    std::this_thread::sleep_for(10ms);
    reveil.signaler();
  });
  a = lecteur.attendre(std::nullopt, recus);
  t.join();
  EXPECT_TRUE(a.reveil);
  // Plusieurs signaux déjà là : un seul réveil, puis plus rien.
  reveil.signaler();
  reveil.signaler();
  EXPECT_TRUE(lecteur.attendre(std::nullopt, recus).reveil);
  EXPECT_TRUE(lecteur.attendre(Horloge::now() + 10ms, recus).delai) << "réveil vidé";

  ::close(entree.ecriture);
  entree.ecriture = -1;
  // With the last write end closed, the read reports end of file; the bytes received earlier stay
  // in recus.
  a = lecteur.attendre(std::nullopt, recus);
  EXPECT_TRUE(a.fin);
  EXPECT_EQ(recus, "abc");
}

TEST(Lecteur, SignalDetourneVersLeReveil) {
  Tube entree;
  Reveil reveil;
  Lecteur lecteur(entree.lecture, &reveil);
  std::string recus;
  {
    SurveillanceTaille taille(reveil);
    EXPECT_FALSE(taille.changee());
    ::raise(SIGWINCH);
    EXPECT_TRUE(lecteur.attendre(Horloge::now() + 2s, recus).reveil);
    // Reading the change also clears it, hence false on the second call.
    EXPECT_TRUE(taille.changee());
    EXPECT_FALSE(taille.changee());
  }
  // Disposition rendue : SIGWINCH est de nouveau ignoré par défaut, plus de réveil.
  ::raise(SIGWINCH);
  EXPECT_TRUE(lecteur.attendre(Horloge::now() + 20ms, recus).delai);
}

// Bloqué hors de l'attente : un signal arrivé avant elle attend en suspens, sans gestionnaire, et c'est
// l'attente qui le reçoit (jamais un gestionnaire qui courrait après elle) ; le masque est rendu ensuite.
TEST(Lecteur, SignalBloqueHorsAttenteRecuParLAttente) {
  Tube entree;
  Reveil reveil;
  Lecteur lecteur(entree.lecture, &reveil);
  std::string recus;
  {
    // In this mode the signal stays blocked except during the wait, which closes the gap between
    // testing the flag and going to sleep.
    SignalVersReveil usr1(SIGUSR1, reveil, Blocage::hors_attente);
    // Aimed at this very thread, so the pending signal is visible to sigpending here.
    ASSERT_EQ(::pthread_kill(::pthread_self(), SIGUSR1), 0);
    sigset_t suspens;
    ::sigpending(&suspens);
    EXPECT_EQ(sigismember(&suspens, SIGUSR1), 1);
    EXPECT_FALSE(usr1.recu()) << "le gestionnaire a couru hors de l'attente";
    {
      // Un détournement imbriqué du même signal ne débloque rien en partant.
      SignalVersReveil interieur(SIGUSR1, reveil, Blocage::hors_attente);
    }
    ::sigpending(&suspens);
    EXPECT_EQ(sigismember(&suspens, SIGUSR1), 1);
    EXPECT_TRUE(lecteur.attendre(Horloge::now() + 2s, recus).reveil);
    EXPECT_TRUE(usr1.recu());
  }
  // With a null set, pthread_sigmask changes nothing and only reads the current mask.
  sigset_t masque;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &masque);
  EXPECT_EQ(sigismember(&masque, SIGUSR1), 0);
}

TEST(Taille, LueSurUnTerminalRienAilleurs) {
  int maitre, esclave;
  struct winsize ws {};
  ws.ws_row = 30;
  ws.ws_col = 100;
  ASSERT_EQ(::openpty(&maitre, &esclave, nullptr, nullptr, &ws), 0);
  EXPECT_EQ(lire_taille(esclave), (Taille{30, 100}));
  ws.ws_row = 0;
  ws.ws_col = 0;
  ::ioctl(maitre, TIOCSWINSZ, &ws);
  // A terminal that declares 0 by 0 still gives a value; no value at all means that the descriptor
  // is not a terminal, like the pipe below.
  EXPECT_EQ(lire_taille(esclave), (Taille{0, 0}));
  Tube t;
  EXPECT_FALSE(lire_taille(t.lecture).has_value());
  ::close(maitre);
  ::close(esclave);
}

TEST(Sortie, GrosseTrameEnEntierPuisEchecSiTerminalFerme) {
  Tube t;
  ::fcntl(t.ecriture, F_SETFL, ::fcntl(t.ecriture, F_GETFL) | O_NONBLOCK);
  // The write end is non-blocking and the frame exceeds the pipe's usual capacity, so envoyer has
  // to cope with partial writes and wait for room.
  Sortie sortie(t.ecriture);
  std::string trame;
  // Increasing numbers make a lost, repeated or reordered piece visible in the final comparison.
  for (int i = 0; trame.size() < (1u << 20); ++i) trame += std::to_string(i) + ";";
  sortie.ajouter(trame);
  std::string recu;
  // The reader must run before envoyer, or nothing would drain the full pipe.
  std::thread lecteur([&] {
    char b[65536];
    ssize_t n;
    while ((n = ::read(t.lecture, b, sizeof b)) > 0) recu.append(b, static_cast<std::size_t>(n));
  });
  EXPECT_TRUE(sortie.envoyer());
  EXPECT_TRUE(sortie.tampon().empty());
  ::close(t.ecriture);
  // Closing the write end gives the reader its end of file, without which join would never return;
  // recu is read only after that join.
  t.ecriture = -1;
  lecteur.join();
  EXPECT_EQ(recu, trame);

  int maitre, esclave;
  ASSERT_EQ(::openpty(&maitre, &esclave, nullptr, nullptr, nullptr), 0);
  ::close(maitre);
  // Once the master side is closed, writing to the slave fails, and envoyer must report it instead
  // of waiting.
  Sortie morte(esclave);
  morte.ajouter("x");
  EXPECT_FALSE(morte.envoyer());
  ::close(esclave);
}

}  // namespace
}  // namespace velmora::terminal
