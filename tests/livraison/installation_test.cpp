/*
 * Installs a program from a downloaded archive and checks what is left on disk when that fails.
 * appliquer verifies the checksum, then the archive, then puts the binary in place;
 * installer_binaire is also called directly, with bytes already extracted. The failure tests look
 * at the message, the old content and the list of names in the folder, so a partial write or a
 * forgotten temporary file shows up. The last test covers the paths from which est_autonome
 * accepts a program.
 */
#include "livraison/installation.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filesystem/sans_privileges.hpp"
#include "livraison/manifeste.hpp"
#include "outils/archives.hpp"
#include "outils/fixtures.hpp"

namespace velmora::livraison {
namespace {

namespace fs = std::filesystem;
using Type = test::EntreeArchive::Type;

// The two contents differ so that reading the file back tells which version is in place.
const std::string NOUVEAU = "\x7f" "ELF nouvelle version\n";
const std::string ANCIEN = "\x7f" "ELF version en place\n";

std::vector<std::string> noms(const fs::path& dossier) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(dossier)) r.push_back(e.path().filename().string());
  // directory_iterator gives no guaranteed order, hence the sort before comparing.
  std::sort(r.begin(), r.end());
  return r;
}

unsigned mode_de(const fs::path& p) {
  // Zeroed first: if lstat fails the mode reads 0 and the comparison fails. lstat also describes a
  // link itself, not its target.
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // Keeps setuid, setgid and sticky with the nine permission bits, so an unexpected special bit is
  // seen too.
  return st.st_mode & 07777;
}

// Turns the outcome into text for one comparison. Another type of exception is not caught and
// fails the test.
std::string issue_appliquer(const std::string& archive, const std::string& empreinte, const fs::path& destination) {
  try {
    appliquer(archive, empreinte, destination);
    return "ok";
  } catch (const LivraisonError& e) {
    return e.what();
  }
}

TEST(Appliquer, InstalleApresLEmpreinteEtCreeLeDossier) {
  test::DossierTemp d;
  for (const bool zip : {false, true}) {
    // The zip entry is velmora.exe but the file installed is velmora: its name comes from the
    // destination, not from the archive.
    const std::string archive = zip ? test::archive_zip({{"velmora.exe", NOUVEAU}}) : test::archive_tgz({{"velmora", NOUVEAU}});
    const fs::path dest = d / (zip ? "z" : "t") / "bin" / "velmora";
    // Le mode ne dépend pas du masque du processus.
    const mode_t masque = ::umask(077);
    // This check does not leave the function when it fails, so the process-wide mask is restored
    // on the next line either way.
    EXPECT_EQ(issue_appliquer(archive, sha256_hex(archive), dest), "ok");
    ::umask(masque);
    EXPECT_EQ(test::lire_fichier(dest), NOUVEAU);
    // Under mask 077 a file created with 0755 would end up 0700, so the mode has to be set
    // explicitly.
    EXPECT_EQ(mode_de(dest), 0755u);
    EXPECT_EQ(noms(dest.parent_path()), std::vector<std::string>{"velmora"});
  }
}

TEST(Appliquer, EmpreinteFausseRienNEstTouche) {
  test::DossierTemp d;
  const std::string archive = test::archive_tgz({{"velmora", NOUVEAU}});
  std::string autre = sha256_hex(archive);
  // Changes one digit: the checksum stays well formed, 64 hex digits, but is wrong.
  autre[0] = autre[0] == '0' ? '1' : '0';
  EXPECT_EQ(issue_appliquer(archive, autre, d / "absent" / "velmora"), "Intégrité refusée. Mise à jour annulée.");
  // The folder is not created either: the checksum comes before any work on the destination.
  EXPECT_FALSE(fs::exists(d / "absent"));
  test::ecrire_fichier(d / "velmora", ANCIEN);
  // L'empreinte d'une autre archive (un fichier d'empreinte qui ment), puis des formes mal écrites.
  for (const std::string& e : {autre, sha256_hex(test::archive_tgz({{"velmora", ANCIEN}})), std::string(""),
                               std::string(64, 'z')})
    EXPECT_EQ(issue_appliquer(archive, e, d / "velmora"), "Intégrité refusée. Mise à jour annulée.") << e;
  EXPECT_EQ(test::lire_fichier(d / "velmora"), ANCIEN);
  EXPECT_EQ(noms(d.chemin()), std::vector<std::string>{"velmora"});
}

TEST(Appliquer, ArchiveHostileLaisseLExecutableEnPlace) {
  test::DossierTemp d;
  const fs::path dest = d / "velmora";
  test::ecrire_fichier(dest, ANCIEN);
  // 0700 differs from the 0755 of an installation, so a changed mode would show even if the
  // content were intact.
  fs::permissions(dest, static_cast<fs::perms>(0700));
  for (const std::string& archive : {
           // Paths that leave the folder, a link, a device, two candidates, no candidate, then two
           // truncated files. Their checksums are computed from the archive itself and match, so
           // the refusal comes from reading the archive.
           test::archive_tgz({{"../velmora", NOUVEAU}}),
           test::archive_tgz({{"/usr/local/bin/velmora", NOUVEAU}}),
           test::archive_zip({{"velmora", "/bin/sh", Type::lien}}),
           test::archive_tgz({{"velmora", "", Type::peripherique}}),
           test::archive_tgz({{"velmora", NOUVEAU}, {"velmora.exe", NOUVEAU}}),
           test::archive_zip({{"LISEZMOI", "x"}}),
           test::archive_tgz({{"velmora", NOUVEAU}}).substr(0, 30),
           std::string("PK"),
       }) {
    EXPECT_EQ(issue_appliquer(archive, sha256_hex(archive), dest), "Archive refusée.");
    EXPECT_EQ(test::lire_fichier(dest), ANCIEN);
    EXPECT_EQ(mode_de(dest), 0700u);
    EXPECT_EQ(noms(d.chemin()), std::vector<std::string>{"velmora"});
  }
}

TEST(InstallerBinaire, RenommageImpossibleDestinationIntacte) {
  test::DossierTemp d;
  const fs::path dest = d / "velmora";
  // Writing a file below it makes the destination a non-empty folder, which a file cannot replace
  // by renaming.
  test::ecrire_fichier(dest / "contenu", "x");
  try {
    installer_binaire(NOUVEAU, dest);
    FAIL() << "installé sur un dossier non vide";
  } catch (const LivraisonError& e) {
    EXPECT_STREQ(e.what(), "Impossible de remplacer le programme.");
  }
  EXPECT_TRUE(fs::is_directory(dest));
  EXPECT_EQ(test::lire_fichier(dest / "contenu"), "x");
  EXPECT_EQ(noms(d.chemin()), std::vector<std::string>{"velmora"});
}

TEST(InstallerBinaire, DossierInterditMessageEtRienDeLaisse) {
  test::DossierTemp d;
  const fs::path dest = d / "bin" / "velmora";
  test::ecrire_fichier(dest, ANCIEN);
  // 0755 lets other users enter and read these folders but not write in them, so the refusal
  // concerns writing and not access to the path.
  fs::permissions(d.chemin(), static_cast<fs::perms>(0755));
  fs::permissions(d / "bin", static_cast<fs::perms>(0755));
  // Root ignores permission bits, hence the run without privileges. The outcome travels as a code:
  // 1 for an installation that went through, 2 for a wrong message, 0 when both are refused.
  const int code = test::sans_privileges([&] {
    // An existing file, then a path whose parent folder would have to be created: both must give
    // the same message.
    for (const fs::path& cible : {dest, d / "bin" / "neuf" / "velmora"}) {
      try {
        installer_binaire(NOUVEAU, cible);
        return 1;
      } catch (const LivraisonError& e) {
        if (std::string(e.what()) != "Impossible de remplacer le programme.") return 2;
      }
    }
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(test::lire_fichier(dest), ANCIEN);
  EXPECT_EQ(noms(d / "bin"), std::vector<std::string>{"velmora"});
}

TEST(InstallerBinaire, UnLienEstRemplaceLuiMeme) {
  test::DossierTemp d;
  test::ecrire_fichier(d / "cible", ANCIEN);
  fs::create_symlink(d / "cible", d / "velmora");
  installer_binaire(NOUVEAU, d / "velmora");
  // Writing through the link would have changed the old file behind it and left the link there.
  EXPECT_FALSE(fs::is_symlink(d / "velmora"));
  EXPECT_EQ(test::lire_fichier(d / "velmora"), NOUVEAU);
  EXPECT_EQ(test::lire_fichier(d / "cible"), ANCIEN);
}

TEST(EstAutonome, NiArbreDeConstructionNiPaquetMacos) {
  test::DossierTemp d;
  test::ecrire_fichier(d / "construction" / "CMakeCache.txt", "");
  // CMakeCache.txt next to the program marks a build tree; the program itself does not have to
  // exist.
  EXPECT_FALSE(est_autonome(d / "construction" / "velmora"));
  EXPECT_FALSE(est_autonome(d / "Velmora.app" / "Contents" / "MacOS" / "velmora"));
  EXPECT_TRUE(est_autonome(d / "bin" / "velmora"));
  // A folder named MacOS is not enough: the refused path above has the whole
  // Velmora.app/Contents/MacOS chain.
  EXPECT_TRUE(est_autonome(d / "MacOS" / "velmora"));
  EXPECT_FALSE(est_autonome(""));
  EXPECT_FALSE(est_autonome(VELMORA_BINAIRE));
}

}  // namespace
}  // namespace velmora::livraison
