/*
 * Exercises an event queue that separates the callers of tool and status callbacks from the thread
 * that runs them. queued_tool and queued_status return wrappers that only deposit events, and
 * drain_events later replays them in order through the callbacks it is given. The cases cover
 * absent callbacks, mixed ordering, a callback that throws, and concurrent producers.
 */
#include "cli/interruption/file.hpp"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::interruption {
namespace {

using Json = velmora::json::Valeur;

// Both callbacks append to the same vector, so the relative order of tools and statuses can be
// checked. They capture this, so the Journal must outlive them.
struct Journal {
  std::vector<std::string> lignes;
  OnTool outil() {
    return [this](const std::string& p, const std::string& n, const Json& d) { lignes.push_back(p + ":" + n + ":" + d.dump()); };
  }
  OnStatus statut() {
    return [this](const std::string& l) { lignes.push_back("statut:" + l); };
  }
};

TEST(FileRappels, RappelsAbsentsRienNEstMisEnFile) {
  auto file = std::make_shared<FileEvenements>();
  EXPECT_FALSE(queued_tool(file, {}));
  EXPECT_FALSE(queued_status(file, {}));
  drain_events(*file, {}, {});  // file vide : rend la main sans rien appeler
  EXPECT_TRUE(file->vide());
}

TEST(FileRappels, RejouesDansLOrdreSurLeFilQuiVide) {
  auto file = std::make_shared<FileEvenements>();
  Journal j;
  const auto outil = queued_tool(file, j.outil());
  const auto statut = queued_status(file, j.statut());
  outil("start", "read", Json{{"path", "a"}});
  statut("tour 2");
  outil("end", "read", "texte");
  EXPECT_TRUE(j.lignes.empty());  // rien n'est appelé au dépôt
  drain_events(*file, j.outil(), j.statut());
  EXPECT_EQ(j.lignes, (std::vector<std::string>{"start:read:{\"path\":\"a\"}", "statut:tour 2", "end:read:\"texte\""}));
  // Sans rappel de statut : les statuts sont retirés et oubliés, les outils rejoués.
  statut("perdu");
  outil("start", "grep", Json::object());
  j.lignes.clear();
  drain_events(*file, j.outil(), {});
  EXPECT_EQ(j.lignes, (std::vector<std::string>{"start:grep:{}"}));
  EXPECT_TRUE(file->vide());
}

TEST(FileRappels, UnRappelQuiEchoueLaisseLaSuiteEnFile) {
  auto file = std::make_shared<FileEvenements>();
  Journal j;
  const auto statut = queued_status(file, j.statut());
  statut("un");
  statut("deux");
  statut("trois");
  int appels = 0;
  // An event leaves the queue before its callback runs: "un" succeeds, "deux" throws and is lost,
  // and only "trois" is left for the next drain.
  EXPECT_THROW(drain_events(*file, {}, [&](const std::string&) {
                 if (++appels == 2) throw std::runtime_error("échec");
               }),
               std::runtime_error);
  drain_events(*file, {}, j.statut());
  EXPECT_EQ(j.lignes, (std::vector<std::string>{"statut:trois"}));
}

TEST(FileRappels, QuatreFilsDeposentEnMemeTemps) {
  auto file = std::make_shared<FileEvenements>();
  Journal j;
  const auto outil = queued_tool(file, j.outil());
  std::vector<std::thread> fils;
  for (int f = 0; f < 4; ++f)
    fils.emplace_back([&, f] {
      for (int i = 0; i < 500; ++i) outil("start", "f" + std::to_string(f), i);
    });
  // Starts at -1 so that the first value expected from each producer is 0. Only the draining
  // thread touches these counters, hence no lock.
  std::vector<int> dernier(4, -1);
  std::size_t vus = 0;
  const OnTool verifier = [&](const std::string&, const std::string& n, const Json& d) {
    // Names run from "f0" to "f3", so the second character gives the index: "f2" yields 2.
    const int f = n[1] - '0';
    EXPECT_EQ(d.get<int>(), dernier[f] + 1);  // l'ordre de chaque producteur est gardé
    dernier[f] = d.get<int>();
    ++vus;
  };
  while (vus < 2000) drain_events(*file, verifier, {});
  for (auto& t : fils) t.join();
  // With the producers joined, a last drain would push vus past 2000 if any event were duplicated.
  drain_events(*file, verifier, {});
  EXPECT_EQ(vus, 2000u);
}

}  // namespace
}  // namespace velmora::interruption
