// Les mesures de bench/ se construisent par la seule cible velmora_mesures (celle que construit
// scripts/bench) sur un dossier de construction neuf : chaque programme du projet qu'une mesure lance
// est une dépendance de sa cible.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>

#include "outils/fixtures.hpp"
#include "socle/processus.hpp"

namespace fs = std::filesystem;
using namespace velmora;

TEST(Mesures, ChaqueProgrammeLanceEstConstruitAvecLaMesure) {
  // Chemin donné à la compilation des mesures → cible qui le construit.
  const std::pair<const char*, const char*> PROGRAMMES[] = {
      {"VELMORA_BINAIRE", "velmora"},
      {"VELMORA_EDITEUR_ESSAI", "velmora_editeur_essai"},
      {"VELMORA_BINAIRE_SUIVANT", "velmora_version_suivante"},
      {"VELMORA_PUBLICATION", "velmora-publication"},
  };
  test::DossierTemp build("velmora-mesures");
  processus::Options configurer;
  configurer.argv = {"cmake", "-S", VELMORA_SOURCE_DIR, "-B", build.chemin().native(), "-G", "Ninja",
                     "-DCMAKE_BUILD_TYPE=Release", "-DVELMORA_BENCH=ON"};
  const auto c = processus::executer(configurer);
  ASSERT_TRUE(c.lance) << c.erreur;
  ASSERT_EQ(c.code, 0) << c.erreurs.texte();

  int verifies = 0;
  for (const auto& entree : fs::directory_iterator(fs::path(VELMORA_SOURCE_DIR) / "bench")) {
    if (entree.path().extension() != ".cpp") continue;
    const std::string source = test::lire_fichier(entree.path());
    const std::string cible = "bench_" + entree.path().stem().string();
    processus::Options requete;
    requete.argv = {"ninja", "-C", build.chemin().native(), "-t", "query", cible};
    const auto q = processus::executer(requete);
    ASSERT_EQ(q.code, 0) << cible << " : " << q.erreurs.texte();
    const std::string entrees = q.sortie.texte();
    for (const auto& [macro, programme] : PROGRAMMES) {
      if (!std::regex_search(source, std::regex(std::string("\\b") + macro + "\\b"))) continue;
      ++verifies;
      EXPECT_NE(entrees.find(std::string("|| ") + programme + "\n"), std::string::npos)
          << cible << " lance " << programme << " sans le construire :\n" << entrees;
    }
  }
  // Les mesures du démarrage, de la requête unique et de la frappe lancent au moins ces programmes.
  EXPECT_GE(verifies, 3);
}
