#include "livraison/archive.hpp"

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

const std::string BINAIRE = "\x7f" "ELF binaire de test\n";

// Octets pseudo-aléatoires (incompressibles), toujours les mêmes.
std::string aleatoire(std::size_t n) {
  std::mt19937 g(42);
  std::string r(n, '\0');
  for (char& c : r) c = static_cast<char>(g());
  return r;
}

// Rend l'erreur de l'extraction, ou le texte vide quand elle réussit (son contenu dans `sortie`).
std::string erreur_extraction(const std::string& archive, std::string* sortie = nullptr,
                              std::size_t limite = LIMITE_ARCHIVE) {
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
  ASSERT_TRUE(r.lance) << r.erreur;
  ASSERT_EQ(r.code, 0) << r.erreurs.texte();
}

TEST(NomAttendu, SeulsLesDeuxNomsNusSontAdmis) {
  for (const char* nom : {"velmora", "velmora.exe", "./velmora", " velmora.exe\t", ".\\velmora"})
    EXPECT_NO_THROW(_nom_attendu(nom)) << nom;
  EXPECT_EQ(_nom_attendu(" ./velmora.exe "), "velmora.exe");
  for (const char* nom : {"", "  ", "velmora/", "/velmora", "../velmora", "a/../velmora", "././velmora",
                          "bin/velmora", "bin\\velmora", "Velmora", "VELMORA.EXE", "velmora.sh", "velmora.exe.bak",
                          "/", "..", "C:\\velmora"}) {
    try {
      _nom_attendu(nom);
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
  commande(d / "lien", {"tar", "-czf", "../lien.tgz", "velmora"});
  commande(d / "lien", {"zip", "-q", "-y", "../lien.zip", "velmora"});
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
    EXPECT_EQ(erreur_extraction(a, &sortie, 1000), "") << zip;
    EXPECT_EQ(sortie, contenu);
    EXPECT_EQ(erreur_extraction(a, nullptr, 999), "Archive refusée.") << zip;
  }
  EXPECT_EQ(LIMITE_ARCHIVE, 209715200u);
}

TEST(ExtraireBinaire, ZipDontLaSommeDeControleMentEstRefuse) {
  // Contenu peu compressible : les données occupent le milieu de l'archive, où un octet est altéré.
  std::string zip = test::archive_zip({{"velmora", aleatoire(5000)}});
  ASSERT_GT(zip.size(), 5000u);
  zip[2500] = static_cast<char>(zip[2500] ^ 0x5a);
  EXPECT_EQ(erreur_extraction(zip), "Archive refusée.");
}

}  // namespace
}  // namespace velmora::livraison
