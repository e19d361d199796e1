/*
 * Drives the event loop from the test's own thread: work goes in through `poster`, and results
 * come back through promises. Timers and descriptor watches are set inside a posted task, so on
 * the loop's thread. Each future is awaited for five seconds at most, then the loop is stopped and
 * its after-effects checked.
 */
#include "mcp/boucle.hpp"

#include <csignal>
#include <fstream>
#include <future>

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "socle/processus.hpp"

using namespace velmora::mcp;
using namespace std::chrono;

namespace {

std::string nom_du_fil() {
  char nom[32] = {};
  pthread_getname_np(pthread_self(), nom, sizeof nom);
  return nom;
}

}  // namespace

TEST(Boucle, TachesMinuteriesEtArret) {
  auto b = Boucle::lancer("velmora-mcp");
  std::promise<std::vector<std::string>> fini;
  ASSERT_TRUE(b->poster([&] {
    // Shared ownership, because the timers run after this task has returned.
    auto ordre = std::make_shared<std::vector<std::string>>();
    ordre->push_back(nom_du_fil());
    b->minuterie(milliseconds(30), [&fini, ordre] {
      ordre->push_back("30");
      fini.set_value(*ordre);
    });
    b->minuterie(milliseconds(5), [ordre] { ordre->push_back("5"); });
    // Due between 5 and 30 ms: if the cancellation failed, "annulée" would appear before the list
    // is handed over.
    auto id = b->minuterie(milliseconds(10), [ordre] { ordre->push_back("annulée"); });
    b->annuler_minuterie(id);
  }));
  auto f = fini.get_future();
  ASSERT_EQ(f.wait_for(seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), (std::vector<std::string>{"velmora-mcp", "5", "30"}));
  EXPECT_FALSE(b->sur_le_fil());
  b->arreter();
  EXPECT_TRUE(b->arretee());
  EXPECT_FALSE(b->poster([] {}));
}

TEST(Boucle, DescripteursEtEnfantsTuesALArret) {
  auto b = Boucle::lancer();
  velmora::processus::OptionsInteractif o;
  o.argv = {"sleep", "60"};
  auto e = velmora::processus::lancer_interactif(o);
  ASSERT_TRUE(e.lance());
  b->inscrire_enfant(e.pid);
  int tube[2];
  ASSERT_EQ(::pipe(tube), 0);
  std::promise<short> lu;
  b->poster([&] {
    b->surveiller(tube[0], POLLIN, [&, fd = tube[0]](short ev) {
      // The byte is never read, so the descriptor stays ready; without this removal a second
      // `set_value` could throw.
      b->oublier(fd);
      lu.set_value(ev);
    });
  });
  ASSERT_EQ(::write(tube[1], "x", 1), 1);
  auto f = lu.get_future();
  ASSERT_EQ(f.wait_for(seconds(5)), std::future_status::ready);
  EXPECT_TRUE(f.get() & POLLIN);
  b->arreter();
  // L'enfant a été tué et attendu : il n'existe plus.
  EXPECT_NE(::kill(e.pid, 0), 0);
  ::close(tube[0]);
  ::close(tube[1]);
  ::close(e.entree);
  ::close(e.sortie);
}
