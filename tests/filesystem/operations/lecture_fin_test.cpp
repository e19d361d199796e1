// Fin d'un fichier lu : la lecture par morceaux et la lecture entière suivent la même règle (la taille
// vue à l'ouverture finit sur une lecture courte) et rendent tout, que le fichier soit ordinaire, vide,
// d'une taille annoncée nulle (/proc), un tube, ou qu'il ait grandi ou rétréci depuis l'ouverture.
#include "filesystem/operations/lecture_morceaux.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "filesystem/operations/parcours.hpp"
#include "outils/fixtures.hpp"

namespace velmora::lecture {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t MORCEAU_ESSAI = 4096;

// Ce qui reste à lire après `commencer`.
std::string reste(LectureMorceaux& l) {
  std::string r;
  while (!l.fin()) {
    l.lire();
    r.append(l.vue());
    l.laisser(l.taille());
  }
  return r;
}

std::string par_morceaux(int fd) {
  LectureMorceaux l;
  l.commencer(fd, MORCEAU_ESSAI);
  return reste(l);
}

std::string entiere(int fd) {
  std::string r;
  parcours::lire_tout(fd, "essai", r);
  return r;
}

std::string motif(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

void ecrire(const fs::path& p, const std::string& contenu, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream(p, std::ios::binary | mode) << contenu;
}

TEST(FinDeFichier, LesDeuxLecturesRendentTout) {
  test::DossierTemp d;
  const std::string dix_mille = motif(10000);
  // Plusieurs morceaux, aucun, exactement un.
  const std::pair<const char*, std::string> fichiers[] = {
      {"plein", dix_mille}, {"vide", ""}, {"juste", motif(MORCEAU_ESSAI)}};
  for (const auto& [nom, contenu] : fichiers) ecrire(d / nom, contenu);
  struct Lecteur {
    const char* nom;
    std::function<std::string(int)> lire;
  };
  for (const Lecteur& lecteur : {Lecteur{"par morceaux", par_morceaux}, Lecteur{"entière", entiere}}) {
    SCOPED_TRACE(lecteur.nom);
    for (const auto& [nom, contenu] : fichiers) {
      const int fd = ::open((d / nom).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(lecteur.lire(fd), contenu) << nom;
      ::close(fd);
    }
    // Taille annoncée nulle, contenu réel : la lecture continue jusqu'à celle qui rend 0.
    const int proc = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(proc, 0);
    const std::string statut = lecteur.lire(proc);
    ::close(proc);
    EXPECT_EQ(statut.rfind("Name:", 0), 0u);
    EXPECT_EQ(statut.back(), '\n');
    // Un tube : aucune taille connue.
    int tube[2];
    ASSERT_EQ(::pipe(tube), 0);
    ASSERT_EQ(::write(tube[1], dix_mille.data(), dix_mille.size()), static_cast<ssize_t>(dix_mille.size()));
    ::close(tube[1]);
    EXPECT_EQ(lecteur.lire(tube[0]), dix_mille);
    ::close(tube[0]);
  }
}

// La taille vue à l'ouverture n'est qu'un indice : ce qui a été ajouté depuis est lu, ce qui a été
// retiré ne fait pas attendre.
TEST(FinDeFichier, FichierChangeDepuisLOuverture) {
  test::DossierTemp d;
  const std::string debut = motif(10000), suite = motif(3000);
  ecrire(d / "f", debut);
  const int fd = ::open((d / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  LectureMorceaux l;
  l.commencer(fd, MORCEAU_ESSAI);
  ecrire(d / "f", suite, std::ios::app);
  EXPECT_EQ(reste(l), debut + suite);

  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  l.commencer(fd, MORCEAU_ESSAI);
  fs::resize_file(d / "f", 5000);
  EXPECT_EQ(reste(l), debut.substr(0, 5000));
  ::close(fd);
}

}  // namespace
}  // namespace velmora::lecture
