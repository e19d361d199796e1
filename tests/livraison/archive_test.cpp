/*
 * Checks that the extraction returns the bytes of the single executable held in a tar.gz or ZIP
 * archive, and refuses everything else with one and the same message. Archives come from three
 * sources: the test helpers, the system's tar, zip and gzip, and a ZIP written byte by byte when
 * its header has to lie. Nearly all go through `erreur_extraction`, which turns the exception into
 * text, so that an empty text means success. Since the message does not tell the reasons for
 * refusal apart, each hostile archive should have a single defect wherever possible.
 */
#include "livraison/archive.hpp"

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outils/archives.hpp"
#include "outils/fixtures.hpp"
#include "socle/processus.hpp"

namespace velmora::livraison {
namespace {

namespace fs = std::filesystem;
using test::EntreeArchive;
using Type = test::EntreeArchive::Type;

// The literal is cut in two because E is a hexadecimal digit: written in one piece, the escape
// would read \x7fE, too large for a char.
const std::string BINAIRE = "\x7f" "ELF binaire de test\n";

// Octets pseudo-aléatoires (incompressibles), toujours les mêmes.
std::string aleatoire(std::size_t n) {
  // The standard fixes the sequence of mt19937 for a given seed, so a failure can be reproduced.
  // Each draw gives one byte, its low 8 bits.
  std::mt19937 g(42);
  std::string r(n, '\0');
  for (char& c : r) c = static_cast<char>(g());
  return r;
}

// Rend l'erreur de l'extraction, ou le texte vide quand elle réussit (son contenu dans `sortie`).
std::string erreur_extraction(const std::string& archive, std::string* sortie = nullptr,
                              std::size_t limite = LIMITE_ARCHIVE) {
  // Only LivraisonError becomes text; another exception goes through and fails the test. On
  // refusal `sortie` is left as it was, so a caller that reuses it must clear it first.
  try {
    std::string r = extraire_binaire(archive, limite);
    if (sortie) *sortie = std::move(r);
    return "";
  } catch (const LivraisonError& e) {
    return e.what();
  }
}

// Lance une commande d'archivage dans `dossier` ; échoue le test si elle échoue.
void commande(const fs::path& dossier, std::vector<std::string> argv) {
  processus::Options o;
  o.argv = std::move(argv);
  o.cwd = dossier.string();
  const processus::Resultat r = processus::executer(o);
  // ASSERT leaves only this function, which must therefore return void; the calling test goes on
  // after the failure. A program that could not be started is told apart from one that ended with
  // an error.
  ASSERT_TRUE(r.lance) << r.erreur;
  ASSERT_EQ(r.code, 0) << r.erreurs.texte();
}

TEST(NomAttendu, SeulsLesDeuxNomsNusSontAdmis) {
  // Blanks around the name and one leading "./" or ".\\" are tolerated, nothing more.
  for (const char* nom : {"velmora", "velmora.exe", "./velmora", " velmora.exe\t", ".\\velmora"})
    EXPECT_NO_THROW(_nom_attendu(nom)) << nom;
  EXPECT_EQ(_nom_attendu(" ./velmora.exe "), "velmora.exe");
  // The path is not simplified: "a/../velmora" is refused although it leads to velmora, and
  // "././velmora" keeps a "./" once the first is removed. Case counts as well.
  for (const char* nom : {"", "  ", "velmora/", "/velmora", "../velmora", "a/../velmora", "././velmora",
                          "bin/velmora", "bin\\velmora", "Velmora", "VELMORA.EXE", "velmora.sh", "velmora.exe.bak",
                          "/", "..", "C:\\velmora"}) {
    try {
      _nom_attendu(nom);
      // Reached only if the call above did not throw, that is, if the name was wrongly admitted.
      ADD_FAILURE() << "admis : " << nom;
    } catch (const LivraisonError& e) {
      EXPECT_STREQ(e.what(), "Archive refusée.") << nom;
    }
  }
}

TEST(ExtraireBinaire, LesDeuxFormesEtLesDeuxNomsLiventLExecutable) {
  for (const char* nom : {"velmora", "velmora.exe", "./velmora"}) {
    std::string sortie;
    EXPECT_EQ(erreur_extraction(test::archive_tgz({{nom, BINAIRE}}), &sortie), "") << nom;
    EXPECT_EQ(sortie, BINAIRE);
    sortie.clear();
    EXPECT_EQ(erreur_extraction(test::archive_zip({{nom, BINAIRE}}), &sortie), "") << nom;
    EXPECT_EQ(sortie, BINAIRE);
  }
  // Un dossier est passé, où qu'il soit.
  std::string sortie;
  EXPECT_EQ(erreur_extraction(test::archive_zip({{"docs/", "", Type::dossier}, {"velmora", BINAIRE}}), &sortie), "");
  EXPECT_EQ(sortie, BINAIRE);
  EXPECT_EQ(erreur_extraction(test::archive_tgz({{"docs", "", Type::dossier}, {"velmora", BINAIRE}}), &sortie), "");
  // ZIP fait sur un système sans modes Unix : l'entrée compte comme un fichier.
  EXPECT_EQ(erreur_extraction(test::sans_modes_unix(test::archive_zip({{"velmora.exe", BINAIRE}})), &sortie), "");
  EXPECT_EQ(sortie, BINAIRE);
}

TEST(ExtraireBinaire, ArchivesDesOutilsOrdinaires) {
  test::DossierTemp d;
  test::ecrire_fichier(d / "velmora", BINAIRE);
  fs::create_directory(d / "dossier");
  commande(d.chemin(), {"tar", "-czf", "a.tgz", "velmora"});
  commande(d.chemin(), {"zip", "-q", "a.zip", "velmora"});
  // "dossier" must still be empty here: the copy of velmora is put in it only later, otherwise
  // b.zip would hold a misplaced executable and be refused.
  commande(d.chemin(), {"zip", "-q", "-r", "b.zip", "dossier", "velmora"});
  for (const char* nom : {"a.tgz", "a.zip", "b.zip"}) {
    std::string sortie;
    EXPECT_EQ(erreur_extraction(test::lire_fichier(d / nom), &sortie), "") << nom;
    EXPECT_EQ(sortie, BINAIRE) << nom;
  }
  // Hostiles produites par les outils : lien symbolique (tar et zip -y), chemin absolu gardé (tar -P),
  // exécutable rangé dans un dossier, remontée « .. ».
  fs::create_directory(d / "lien");
  fs::create_symlink("/bin/sh", d / "lien" / "velmora");
  // Run from inside "lien", so that the entry is named exactly "velmora" and only its type can
  // cause the refusal.
  commande(d / "lien", {"tar", "-czf", "../lien.tgz", "velmora"});
  // Without -y, zip would follow the link and store the contents of /bin/sh as an ordinary file.
  commande(d / "lien", {"zip", "-q", "-y", "../lien.zip", "velmora"});
  // Without -P, tar strips the leading "/" and the archive would no longer hold an absolute name.
  commande(d.chemin(), {"tar", "-czPf", "absolu.tgz", (d / "velmora").string()});
  fs::copy_file(d / "velmora", d / "dossier" / "velmora");
  commande(d.chemin(), {"zip", "-q", "range.zip", "dossier/velmora"});
  commande(d / "dossier", {"tar", "-czPf", "../remonte.tgz", "../velmora"});
  for (const char* nom : {"lien.tgz", "lien.zip", "absolu.tgz", "range.zip", "remonte.tgz"})
    EXPECT_EQ(erreur_extraction(test::lire_fichier(d / nom)), "Archive refusée.") << nom;
}

TEST(ExtraireBinaire, ArchivesHostilesRefusees) {
  struct Cas {
    const char* quoi;
    std::string archive;
  };
  // The lambdas are called on the spot to build archives that need a tool or a cut. Position
  // matters in some cases: a foreign file is refused even when a good "velmora" follows it, and
  // "./velmora" counts as a duplicate of "velmora".
  const std::vector<Cas> cas = {
      {"un octet", "P"},
      {"vide", ""},
      {"tar non compressé", [] {
         test::DossierTemp d;
         test::ecrire_fichier(d / "velmora", BINAIRE);
         commande(d.chemin(), {"tar", "-cf", "a.tar", "velmora"});
         return test::lire_fichier(d / "a.tar");
       }()},
      {"gzip qui n'est pas un tar", [] {
         test::DossierTemp d;
         test::ecrire_fichier(d / "velmora", std::string(4000, 'x'));
         commande(d.chemin(), {"gzip", "-k", "velmora"});
         return test::lire_fichier(d / "velmora.gz");
       }()},
      {"PK sans ZIP", "PK n'importe quoi"},
      {"tar tronqué", [] {
         // Random bytes barely compress, so half of the archive ends in the middle of the
         // contents, well past the tar header.
         const std::string a = test::archive_tgz({{"velmora", aleatoire(50000)}});
         return a.substr(0, a.size() / 2);
       }()},
      {"zip tronqué", test::archive_zip({{"velmora", std::string(50000, 'z')}}).substr(0, 200)},
      {"traversée tar", test::archive_tgz({{"../velmora", BINAIRE}})},
      {"traversée zip", test::archive_zip({{"x/../velmora", BINAIRE}})},
      {"nom absolu tar", test::archive_tgz({{"/usr/bin/velmora", BINAIRE}})},
      {"nom absolu zip", test::archive_zip({{"/velmora", BINAIRE}})},
      {"lien symbolique tar", test::archive_tgz({{"velmora", "/bin/sh", Type::lien}})},
      {"lien symbolique zip", test::archive_zip({{"velmora", "/bin/sh", Type::lien}})},
      {"lien physique tar", test::archive_tgz({{"velmora.exe", BINAIRE}, {"velmora", "velmora.exe", Type::lien_physique}})},
      {"périphérique tar", test::archive_tgz({{"velmora", "", Type::peripherique}})},
      {"tube tar", test::archive_tgz({{"velmora", "", Type::tube}})},
      {"deux exécutables", test::archive_tgz({{"velmora", BINAIRE}, {"velmora.exe", BINAIRE}})},
      {"deux fois le même", test::archive_zip({{"velmora", BINAIRE}, {"./velmora", BINAIRE}})},
      {"aucun exécutable", test::archive_tgz({{"LISEZMOI", "texte"}})},
      {"dossiers seulement", test::archive_zip({{"a/", "", Type::dossier}, {"b/", "", Type::dossier}})},
      {"entrée vide", test::archive_tgz({{"velmora", ""}})},
      {"entrée vide zip", test::archive_zip({{"velmora", ""}})},
      {"autre nom avant", test::archive_zip({{"install.sh", "#!/bin/sh"}, {"velmora", BINAIRE}})},
  };
  for (const Cas& c : cas) EXPECT_EQ(erreur_extraction(c.archive), "Archive refusée.") << c.quoi;
}

TEST(ExtraireBinaire, TailleBorneeParLaLimite) {
  const std::string contenu(1000, 'b');
  for (const bool zip : {false, true}) {
    const std::string a = zip ? test::archive_zip({{"velmora", contenu}}) : test::archive_tgz({{"velmora", contenu}});
    std::string sortie;
    // The limit is inclusive: 1000 bytes pass with 1000 and fail with 999. It applies to the
    // extracted contents, since a thousand identical bytes take far less than 999 once compressed
    // in the tar.gz.
    EXPECT_EQ(erreur_extraction(a, &sortie, 1000), "") << zip;
    EXPECT_EQ(sortie, contenu);
    EXPECT_EQ(erreur_extraction(a, nullptr, 999), "Archive refusée.") << zip;
  }
  // 200 x 1024 x 1024 bytes, that is 200 MiB.
  EXPECT_EQ(LIMITE_ARCHIVE, 209715200u);
}

// ZIP d'une seule entrée « velmora » écrit octet par octet : `declaree` est la taille annoncée par
// l'en-tête local et le répertoire central, `donnees` ce qui suit vraiment l'en-tête (méthode 0 :
// stocké, 8 : deflate), `crc` la somme annoncée.
std::string zip_a_la_main(std::uint16_t methode, std::uint32_t declaree, const std::string& donnees,
                          std::uint32_t crc) {
  std::string r;
  // ZIP numbers are little-endian, low byte first, whatever the machine: 0x4b50 gives 50 4b, the
  // letters PK.
  const auto u16 = [&r](std::uint32_t v) {
    r += static_cast<char>(v & 0xff);
    r += static_cast<char>((v >> 8) & 0xff);
  };
  const auto u32 = [&](std::uint32_t v) {
    u16(v & 0xffff);
    u16(v >> 16);
  };
  const std::string nom = "velmora";
  // The local header and the central directory share this run of fields in the same order, so both
  // announce the same sizes and checksum.
  const auto commun = [&] {
    u16(20);        // version nécessaire
    u16(0);         // drapeaux
    u16(methode);
    u16(0);         // heure
    u16(0x21);      // date
    u32(crc);
    // The compressed size is the true one, so a reader finds the next header where it expects it;
    // only the uncompressed size `declaree` can lie.
    u32(static_cast<std::uint32_t>(donnees.size()));
    u32(declaree);
    u16(static_cast<std::uint32_t>(nom.size()));
    u16(0);  // champ supplémentaire
  };
  u32(0x04034b50);
  commun();
  r += nom;
  r += donnees;
  // Position of the central directory, to be noted before its first byte is written; the closing
  // record needs it along with the length computed below.
  const auto debut_central = static_cast<std::uint32_t>(r.size());
  u32(0x02014b50);
  // The high byte 3 makes readers take the upper 16 bits of the external attributes as a Unix
  // mode, which is why the mode is shifted by 16 further down.
  u16((3 << 8) | 20);  // fait sous Unix
  commun();
  u16(0);                  // commentaire
  u16(0);                  // disque
  u16(0);                  // attributs internes
  u32(0100755u << 16);     // fichier ordinaire rwxr-xr-x
  u32(0);                  // position de l'en-tête local
  r += nom;
  const auto taille_central = static_cast<std::uint32_t>(r.size()) - debut_central;
  u32(0x06054b50);
  u16(0);
  u16(0);
  // Number of entries on this disk, then in total: one each.
  u16(1);
  u16(1);
  u32(taille_central);
  u32(debut_central);
  u16(0);
  return r;
}

// La taille annoncée par le répertoire doit être celle des octets lus : sans quoi un exécutable vide
// ou amputé serait installé.
TEST(ExtraireBinaire, ZipDontLesDonneesDifferentDeLaTailleAnnonceeEstRefuse) {
  const std::string abc = "abc";
  // The CRC-32 of "abc". It stays right in the case that announces 4 bytes for 3, so the size is
  // the only thing wrong there.
  const std::uint32_t crc_abc = 0x352441c2;
  // Témoin : le même ZIP fait à la main, tailles justes, est accepté.
  std::string sortie;
  EXPECT_EQ(erreur_extraction(zip_a_la_main(0, 3, abc, crc_abc), &sortie), "");
  EXPECT_EQ(sortie, abc);
  struct Cas {
    const char* quoi;
    std::string archive;
  };
  // The first two cases produce no bytes while 8 are announced, and the CRC-32 of nothing is 0, so
  // the checksum gives no warning. The length 2 given to std::string keeps the final null byte of
  // the deflate stream.
  const std::vector<Cas> cas = {
      {"stocké, données absentes", zip_a_la_main(0, 8, "", 0)},
      {"deflate d'un flux vide", zip_a_la_main(8, 8, std::string("\x03\x00", 2), 0)},
      {"stocké, taille annoncée plus grande", zip_a_la_main(0, 4, abc, crc_abc)},
  };
  for (const Cas& c : cas) EXPECT_EQ(erreur_extraction(c.archive), "Archive refusée.") << c.quoi;
}

TEST(ExtraireBinaire, ZipDontLaSommeDeControleMentEstRefuse) {
  // Contenu peu compressible : les données occupent le milieu de l'archive, où un octet est altéré.
  std::string zip = test::archive_zip({{"velmora", aleatoire(5000)}});
  // Makes sure that position 2500 exists and falls inside the data, far from the headers at both
  // ends.
  ASSERT_GT(zip.size(), 5000u);
  // An exclusive or with a non-zero value changes the byte whatever it was.
  zip[2500] = static_cast<char>(zip[2500] ^ 0x5a);
  EXPECT_EQ(erreur_extraction(zip), "Archive refusée.");
}

}  // namespace
}  // namespace velmora::livraison
