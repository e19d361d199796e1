/*
 * Checks the task queue that lets other threads hand work to the terminal loop, then the key
 * binding table. Tasks are posted from any thread, signal the wake-up and run only when the loop's
 * thread calls executer, which takes what is waiting at that moment. Redraw requests travel beside
 * the tasks as a single merged flag, and closing the queue makes it refuse both. For bindings, the
 * latest one whose condition holds handles the key.
 */
#include "terminal/file_taches.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "terminal/lecteur.hpp"
#include "terminal/raccourcis.hpp"

namespace velmora::terminal {
namespace {

using namespace std::chrono_literals;

TEST(FileTaches, OrdreDepuisPlusieursFilsEtReveil) {
  Reveil reveil;
  FileTaches file(&reveil);
  std::vector<int> vus;
  static constexpr int PAR_FIL = 500;
  std::vector<std::thread> fils;
  for (int f = 0; f < 4; ++f)
    fils.emplace_back([&, f] {
      // The tasks only touch vus when executer runs them on the test's thread, after the joins, so
      // the vector needs no lock.
      for (int i = 0; i < PAR_FIL; ++i) ASSERT_TRUE(file.poster([&vus, f, i] { vus.push_back(f * PAR_FIL + i); }));
    });
  for (auto& t : fils) t.join();
  // Le réveil a sonné : la boucle le verrait dans son attente.
  int tube[2];
  // This pipe stays empty with its write end open, so only the wake-up or the deadline can end the
  // wait.
  ASSERT_EQ(::pipe(tube), 0);
  std::string recus;
  EXPECT_TRUE(Lecteur(tube[0], &reveil).attendre(Horloge::now() + 1s, recus).reveil);
  ::close(tube[0]);
  ::close(tube[1]);
  // One call runs all 2000 tasks, however many signals were merged.
  EXPECT_EQ(file.executer(), 4u * PAR_FIL);
  ASSERT_EQ(vus.size(), 4u * PAR_FIL);
  // Chaque fil voit ses tâches exécutées dans l'ordre où il les a postées.
  std::vector<int> dernier(4, -1);
  // A value encodes its thread and rank: 1203 is thread 2, rank 203. Ranks must rise within a
  // thread; the interleaving between threads is free. Starting from -1 lets rank 0 pass.
  for (int v : vus) {
    EXPECT_GT(v % PAR_FIL, dernier[v / PAR_FIL]);
    dernier[v / PAR_FIL] = v % PAR_FIL;
  }
}

TEST(FileTaches, TachePosteeParUneTacheAttendLeTourSuivant) {
  FileTaches file;
  int n = 0;
  file.poster([&] {
    ++n;
    // Deferring this to the next call keeps a task that reposts itself from holding the loop
    // forever.
    file.poster([&] { n += 10; });
  });
  EXPECT_EQ(file.executer(), 1u);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(file.executer(), 1u);
  EXPECT_EQ(n, 11);
}

TEST(FileTaches, InvalidationsFusionnees) {
  FileTaches file;
  EXPECT_FALSE(file.prendre_invalidation());
  EXPECT_TRUE(file.invalider());
  // Both requests are accepted, but a single take consumes them.
  EXPECT_TRUE(file.invalider());
  EXPECT_TRUE(file.prendre_invalidation());
  EXPECT_FALSE(file.prendre_invalidation());
}

TEST(FileTaches, FermeeRefuseEtLeDit) {
  FileTaches file;
  bool execute = false;
  file.poster([&] { execute = true; });
  file.fermer();
  EXPECT_FALSE(file.poster([&] { execute = true; }));
  EXPECT_FALSE(file.invalider());
  // Closing also discards the task already waiting, and reopening does not bring it back.
  EXPECT_EQ(file.executer(), 0u);
  EXPECT_FALSE(execute);
  file.ouvrir();
  EXPECT_TRUE(file.poster([&] { execute = true; }));
  file.executer();
  EXPECT_TRUE(execute);
}

TEST(Raccourcis, LePlusRecentActifGagne) {
  Raccourcis defauts, ecran;
  std::vector<std::string> journal;
  bool occupe = false;
  defauts.ajouter(touche(CodeTouche::Echap), [&](const Touche&) { journal.push_back("defaut-echap"); });
  defauts.ajouter(ctrl('d'), [&](const Touche&) { journal.push_back("defaut-ctrl-d"); });
  ecran.ajouter(ctrl('d'), [&](const Touche&) { journal.push_back("ecran-ctrl-d"); });
  // The condition is evaluated at each key press: while occupe is false, Escape falls through to
  // the default binding.
  ecran.ajouter(touche(CodeTouche::Echap), [&](const Touche&) { journal.push_back("ecran-echap"); },
                [&] { return occupe; });
  // The merge works on a copy, and bindings merged later count as more recent, so those of the
  // screen take precedence.
  Raccourcis tout = defauts;
  tout.fusionner(ecran);
  EXPECT_TRUE(tout.traiter(ctrl('d')));
  EXPECT_TRUE(tout.traiter(touche(CodeTouche::Echap)));
  occupe = true;
  EXPECT_TRUE(tout.traiter(touche(CodeTouche::Echap)));
  EXPECT_FALSE(tout.traiter(ctrl('e')));
  EXPECT_FALSE(tout.traiter(caractere("d")));  // « d » n'est pas Ctrl-D
  EXPECT_EQ(journal, (std::vector<std::string>{"ecran-ctrl-d", "defaut-echap", "ecran-echap"}));
}

}  // namespace
}  // namespace velmora::terminal
