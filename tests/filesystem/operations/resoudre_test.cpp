/*
 * Checks how resolve turns a path and an optional base into an absolute path, comparing each
 * result with a tree of directories and links built under a temporary root. HOME and the current
 * directory are set for the test, so tilde paths, relative bases and a missing base have known
 * answers.
 */
#include "filesystem/operations/resoudre.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "outils/fixtures.hpp"

namespace fs = std::filesystem;
using velmora::resoudre::resolve;
using velmora::test::DossierTemp;
using velmora::test::HomeTemp;

TEST(Resoudre, CheminsContreLAncre) {
  DossierTemp d;
  const fs::path t = d.canonique();
  const fs::path ancre = t / "ws";
  fs::create_directories(ancre / "src");
  fs::create_directories(t / "dehors" / "sous");
  fs::create_directory_symlink(t / "dehors" / "sous", ancre / "lien");
  fs::create_symlink(t / "dehors" / "cible-absente.txt", ancre / "pendant");
  // A link that points to itself can never be followed to an end; its case below expects the path
  // back as it stands.
  fs::create_symlink("boucle", ancre / "boucle");
  HomeTemp home;
  const fs::path maison = fs::canonical(home.chemin());
  velmora::test::DossierCourant ici(t);

  struct Cas {
    const char* nom;
    fs::path chemin;
    std::optional<fs::path> base;
    fs::path attendu;
  };
  // Links are followed before ".." is applied: "lien/.." leads to the parent of the link's target,
  // t/dehors, where a purely textual reduction would give the anchor itself.
  const Cas cas[] = {
      {"vide : l'ancre", "", ancre, ancre},
      {"point : l'ancre", ".", ancre, ancre},
      {"à côté de l'ancre", "../x", ancre, t / "x"},
      {"absolu, ancre ignorée", t / "dehors", ancre, t / "dehors"},
      {"tilde, ancre ignorée", "~/a", ancre, maison / "a"},
      {"tilde seul", "~", ancre, maison},
      {"tilde plus loin : gardé", "a/~/b", ancre, ancre / "a/~/b"},
      {"lien puis ..", "lien/..", ancre, t / "dehors"},
      {"lien vers dehors", "lien/f.txt", ancre, t / "dehors/sous/f.txt"},
      {"lien pendant suivi", "pendant", ancre, t / "dehors/cible-absente.txt"},
      {"boucle gardée telle quelle", "boucle", ancre, ancre / "boucle"},
      {"séparateurs et points", "src//./a/.//b", ancre, ancre / "src/a/b"},
      {"ancre relative : sous le dossier courant", "src", fs::path("ws"), ancre / "src"},
      {"sans ancre : dossier courant", "ws/src", std::nullopt, ancre / "src"},
      {"jamais au-dessus de /", "/../../x", ancre, "/x"},
  };
  for (const auto& c : cas) EXPECT_EQ(resolve(c.chemin, c.base), c.attendu) << c.nom;
}

TEST(Resoudre, UtilisateurInconnuLeve) { EXPECT_ANY_THROW(resolve("~utilisateur-qui-n-existe-pas-xyz/a")); }
