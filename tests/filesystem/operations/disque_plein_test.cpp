// Un disque plein pendant une réécriture sur place (l'écrivain ne peut garder le propriétaire du
// fichier, qui n'a qu'un nom) : l'écriture est refusée en français et le fichier reste octet pour octet
// tel qu'il était, sur un petit tmpfs (`tmpfs_plein.hpp`).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "filesystem/operations/texte.hpp"
#include "filesystem/sans_privileges.hpp"
#include "filesystem/tmpfs_plein.hpp"
#include "outils/fixtures.hpp"
#include "socle/erreurs_systeme.hpp"
#include "socle/fichiers.hpp"

namespace fs = std::filesystem;
using namespace velmora::texte_fichier;
using velmora::test::EspaceTemp;

namespace {

using velmora::test::dans_tmpfs;
using velmora::test::remplir;
using velmora::test::SANS_MONTAGE;

std::string deux_mille_lignes() {
  std::string t;
  for (int i = 1; i <= 2000; ++i) t += "ligne " + std::to_string(i) + " de l'ancien contenu\n";
  return t;
}

// 100 Ko de texte neuf.
std::string cent_ko() {
  std::string t;
  while (t.size() < 100 * 1024) t += "une ligne du nouveau contenu, qui ne tient pas sur le disque\n";
  return t;
}

// Code de l'échec attendu d'une écriture : 0 quand elle lève ENOSPC avec la cause française.
int refus_disque_plein(const std::function<void()>& ecrire) {
  try {
    ecrire();
    return 1;
  } catch (const fs::filesystem_error& e) {
    if (e.code().value() != ENOSPC) return 2;
    if (velmora::erreurs_systeme::message(e).rfind("Plus de place sur le périphérique: '", 0) != 0) return 3;
    return 0;
  }
}

}  // namespace

// write et edit, par un utilisateur sans privilège, sur un fichier de root en 0666 : le remplacement ne
// pourrait reprendre le propriétaire, le fichier est réécrit sur place. Le disque plein refuse les deux
// avant qu'un octet soit recouvert ; une fois la place rendue, la même écriture passe.
TEST(DisquePlein, ReecritureSurPlaceRefuseeFichierIntact) {
  if (::geteuid() != 0) GTEST_SKIP() << "il faut être root pour monter un tmpfs et poser le propriétaire";
  EspaceTemp e;
  const std::string ancien = deux_mille_lignes();
  const std::string neuf = cent_ko();
  const int code = dans_tmpfs(e.racine(), [&] {
    for (const char* nom : {"ecrit.txt", "edite.txt"}) {
      e.ecrire(nom, ancien);
      if (::chmod((e.racine() / nom).c_str(), 0666) != 0) return 10;
    }
    if (!remplir(e.racine() / ".bouche")) return 11;
    const int refus = velmora::test::sans_privileges([&] {
      if (const int r = refus_disque_plein([&] {
            write_text({.path = "ecrit.txt", .content = neuf, .base = e.racine(), .confine = true});
          }))
        return 20 + r;
      if (const int r = refus_disque_plein([&] {
            replace_text({.path = "edite.txt",
                          .old = "ligne 1000 de l'ancien contenu",
                          .new_ = neuf,
                          .base = e.racine(),
                          .confine = true});
          }))
        return 30 + r;
      return 0;
    });
    if (refus != 0) return refus;
    for (const char* nom : {"ecrit.txt", "edite.txt"}) {
      struct stat st {};
      if (e.lire(nom) != ancien) return 40;
      if (::stat((e.racine() / nom).c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 07777) != 0666) return 41;
    }
    // Aucun fichier temporaire laissé.
    int n = 0;
    for ([[maybe_unused]] const auto& x : fs::directory_iterator(e.racine())) ++n;
    if (n != 3) return 42;
    fs::remove(e.racine() / ".bouche");
    const int passe = velmora::test::sans_privileges([&] {
      write_text({.path = "ecrit.txt", .content = neuf, .base = e.racine(), .confine = true});
      return 0;
    });
    if (passe != 0) return 50;
    struct stat st {};
    if (e.lire("ecrit.txt") != neuf || ::stat((e.racine() / "ecrit.txt").c_str(), &st) != 0 || st.st_uid != 0)
      return 51;
    return 0;
  });
  if (code == SANS_MONTAGE) GTEST_SKIP() << "le système refuse le montage d'un tmpfs";
  EXPECT_EQ(code, 0);
}

// Là où la place ne peut être réservée : la partie qui dépasse l'ancien contenu est écrite d'abord, et
// retirée quand elle ne tient pas ; un contenu qui ne grandit pas recouvre des blocs déjà au fichier.
TEST(DisquePlein, SansReservationLaFinDAbord) {
  if (::geteuid() != 0) GTEST_SKIP() << "il faut être root pour monter un tmpfs";
  EspaceTemp e;
  const std::string ancien = deux_mille_lignes();
  const int code = dans_tmpfs(e.racine(), [&] {
    const fs::path cible = e.ecrire("f.txt", ancien);
    if (!remplir(e.racine() / ".bouche")) return 10;
    velmora::fichiers::Fd fd(::open(cible.c_str(), O_WRONLY | O_CLOEXEC));
    std::error_code ec;
    if (velmora::fichiers::_reecrire_sans_reserve(fd.fd, cent_ko(), ec) || ec.value() != ENOSPC) return 20;
    if (e.lire("f.txt") != ancien) return 21;
    const std::string court = "court\n";
    if (!velmora::fichiers::_reecrire_sans_reserve(fd.fd, court, ec) || e.lire("f.txt") != court) return 30;
    return 0;
  });
  if (code == SANS_MONTAGE) GTEST_SKIP() << "le système refuse le montage d'un tmpfs";
  EXPECT_EQ(code, 0);
}
