// Descripteurs standard fermés au départ : chacun est ouvert sur /dev/null, à sa place, et le premier
// tube que le programme crée ensuite ne prend aucun d'eux.
#include "lanceur/descripteurs.hpp"

#include <climits>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "outils/attente_enfant.hpp"

namespace velmora::lanceur {
namespace {

// Dans un enfant : ferme `fermes` (bits 0 à 2), appelle `ouvrir_descripteurs_standard`, puis vérifie ;
// le statut de l'enfant dit le premier défaut (0 : aucun).
int essai_enfant(unsigned fermes) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int fd = 0; fd <= 2; ++fd)
      if (fermes & (1u << fd)) ::close(fd);
    ouvrir_descripteurs_standard();
    for (int fd = 0; fd <= 2; ++fd) {
      if (!(fermes & (1u << fd))) continue;
      char cible[PATH_MAX] = {};
      const std::string lien = "/proc/self/fd/" + std::to_string(fd);
      if (::readlink(lien.c_str(), cible, sizeof cible - 1) <= 0 || std::string(cible) != "/dev/null") ::_exit(10 + fd);
      const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
      if (mode != (fd == 0 ? O_RDONLY : O_WRONLY)) ::_exit(20 + fd);
    }
    char c = 0;
    if ((fermes & 1u) && ::read(0, &c, 1) != 0) ::_exit(30);  // une entrée fermée est une fin d'entrée
    int tube[2];
    if (::pipe(tube) != 0 || tube[0] <= 2 || tube[1] <= 2) ::_exit(40);
    ::_exit(0);
  }
  const std::optional<int> statut = test::attendre_enfant(pid);
  return statut && WIFEXITED(*statut) ? WEXITSTATUS(*statut) : -1;
}

TEST(Descripteurs, FermesOuvertsSurDevNull) {
  for (unsigned fermes : {0u, 1u, 2u, 4u, 5u, 7u}) EXPECT_EQ(essai_enfant(fermes), 0) << "fermés : " << fermes;
}

}  // namespace
}  // namespace velmora::lanceur
