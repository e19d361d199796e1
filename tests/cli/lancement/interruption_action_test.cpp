// Action d'interruption : son retrait attend la fin d'une action déjà lancée par un Ctrl-C, qui ne
// survit donc jamais à ce qu'elle touche.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "cli/lancement_interruption.hpp"

namespace velmora::cli {
namespace {

TEST(ActionInterruption, RetraitAttendLaFinDeLActionEnCours) {
  installer_interruption();
  std::mutex m;
  std::condition_variable cv;
  bool commencee = false, liberee = false;
  std::atomic<bool> finie{false};
  auto action = std::make_unique<ActionInterruption>([&] {
    std::unique_lock l(m);
    commencee = true;
    cv.notify_all();
    cv.wait(l, [&] { return liberee; });
    finie = true;
  });
  ::kill(::getpid(), SIGINT);
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return commencee; }));
  }
  std::atomic<bool> finie_au_retrait{false};
  std::thread retrait([&] {
    action.reset();
    finie_au_retrait = finie.load();
  });
  // Laisse au retrait le temps de rendre la main à tort avant de libérer l'action.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard l(m);
    liberee = true;
  }
  cv.notify_all();
  retrait.join();
  EXPECT_TRUE(finie_au_retrait.load());
  effacer_interruption();
}

}  // namespace
}  // namespace velmora::cli
