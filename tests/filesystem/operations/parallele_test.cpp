#include "filesystem/operations/parallele.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include <any>
#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "outils/fixtures.hpp"

using namespace velmora::parallele;
using velmora::test::EspaceTemp;

TEST(Parallele, TravailDansLOrdreDeLaMarche) {
  EspaceTemp e;
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 12; ++j)
      e.ecrire("d" + std::to_string(i) + "/s" + std::to_string(j % 3) + "/f" + std::to_string(j), "x");
  const auto collecter = [&](unsigned fils, std::size_t arret) {
    std::vector<std::string> r;
    parcourir_ordonne<std::string>(
        e.racine(), 25, std::nullopt, [](const std::string& c) { return c + "!"; },
        [&](std::string&& s) {
          r.push_back(std::move(s));
          return r.size() < arret;
        },
        fils);
    return r;
  };
  const auto sequentiel = collecter(1, 1000000);
  ASSERT_EQ(sequentiel.size(), 480u);
  EXPECT_EQ(collecter(8, 1000000), sequentiel);
  const auto debut = collecter(8, 100);
  EXPECT_EQ(debut, std::vector<std::string>(sequentiel.begin(), sequentiel.begin() + 100));
  // Une erreur du travail remonte à l'appelant quand son tour vient.
  EXPECT_THROW(parcourir_ordonne<int>(
                   e.racine(), 25, std::nullopt,
                   [&](const std::string& c) {
                     if (c == sequentiel[7].substr(0, sequentiel[7].size() - 1)) throw std::runtime_error("x");
                     return 1;
                   },
                   [](int&&) { return true; }, 8),
               std::runtime_error);
}

// Un échec de la marche elle-même remonte comme en séquentiel : après la fusion de tout ce qu'elle a
// donné avant lui ; une fusion qui a tout arrêté avant ne le voit pas.
TEST(Parallele, EchecDeLaMarcheCommeEnSequentiel) {
  const auto essayer = [](unsigned fils, std::size_t arret) {
    std::size_t fusionnes = 0;
    std::string erreur;
    try {
      traiter_en_ordre(
          [](const std::function<bool(const std::string&)>& visiteur) {
            for (int i = 0; i < 70; ++i)
              if (!visiteur("f" + std::to_string(i))) return;
            throw std::runtime_error("dossier perdu");
          },
          [](const std::string& c) { return std::any(c); },
          [&](std::any&& r) {
            EXPECT_EQ(std::any_cast<std::string>(r), "f" + std::to_string(fusionnes));
            return ++fusionnes < arret;
          },
          fils);
    } catch (const std::runtime_error& e) {
      erreur = e.what();
    }
    return std::make_pair(fusionnes, erreur);
  };
  for (unsigned fils : {1u, 4u}) {
    EXPECT_EQ(essayer(fils, 1000), std::make_pair(std::size_t{70}, std::string("dossier perdu"))) << fils;
    EXPECT_EQ(essayer(fils, 10), std::make_pair(std::size_t{10}, std::string())) << fils;
  }
}

// Selon la machine : autant de fils que de processeurs permis (un fil limité à deux processeurs n'en
// lance pas seize), seize au plus ; un nombre donné est pris tel quel.
TEST(Parallele, NombreDeFilsSelonLesProcesseursPermis) {
  EXPECT_EQ(nombre_fils(3), 3u);
  EXPECT_GE(nombre_fils(0), 1u);
  EXPECT_LE(nombre_fils(0), 16u);
  cpu_set_t tous;
  ASSERT_EQ(::sched_getaffinity(0, sizeof tous, &tous), 0);
  if (CPU_COUNT(&tous) < 2) GTEST_SKIP() << "un seul processeur permis";
  unsigned vu = 0;
  std::thread([&] {
    cpu_set_t deux;
    CPU_ZERO(&deux);
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c)
      if (CPU_ISSET(c, &tous)) {
        CPU_SET(c, &deux);
        ++n;
      }
    if (::sched_setaffinity(0, sizeof deux, &deux) == 0) vu = nombre_fils(0);
  }).join();
  EXPECT_EQ(vu, 2u);
}

// Une fusion qui s'arrête tôt n'attend pas que toute la marche soit traitée : les travailleurs ne
// prennent qu'une fenêtre bornée de lots d'avance (quelques milliers de chemins au plus).
TEST(Parallele, ArretTotBorneLeTravail) {
  std::atomic<std::size_t> appels{0};
  std::size_t fusionnes = 0;
  traiter_en_ordre(
      [](const std::function<bool(const std::string&)>& visiteur) {
        for (int i = 0; i < 1'000'000; ++i)
          if (!visiteur("f" + std::to_string(i))) return;
      },
      [&](const std::string& c) {
        ++appels;
        return std::any(c);
      },
      [&](std::any&&) { return ++fusionnes < 10; }, 8);
  EXPECT_EQ(fusionnes, 10u);
  EXPECT_LT(appels.load(), 20'000u);
}
