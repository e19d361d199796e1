// Liaison tardive des bibliothèques du système : erreurs claires, et un programme qui ne dépend au
// lancement d'aucune des bibliothèques lourdes.
#include "socle/liaison.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include "outils/fixtures.hpp"
#include "socle/processus.hpp"

namespace velmora::liaison {
namespace {

TEST(Liaison, ErreursClaires) {
  static constexpr const char* ABSENTES[] = {"libnexistepas-velmora.so.1", nullptr};
  try {
    symbole(ABSENTES, "f");
    FAIL();
  } catch (const BibliothequeIndisponible& e) {
    EXPECT_NE(std::string(e.what()).find("libnexistepas-velmora.so.1"), std::string::npos) << e.what();
  }
  static constexpr const char* LIBC[] = {"libc.so.6", nullptr};
  EXPECT_NE(symbole(LIBC, "strlen"), nullptr);
  EXPECT_THROW(symbole(LIBC, "velmora_symbole_absent"), BibliothequeIndisponible);
}

// Les relais de libarchive et d'OpenSSL : une archive tar gzip écrite puis relue, une empreinte SHA-256.
TEST(Liaison, ArchiveEtEmpreinte) {
  test::DossierTemp d;
  const std::string chemin = (d / "a.tar.gz").string();
  const std::string contenu = "bonjour\n";
  archive* w = archive_write_new();
  ASSERT_EQ(archive_write_add_filter_gzip(w), ARCHIVE_OK);
  ASSERT_EQ(archive_write_set_format_pax_restricted(w), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(w, chemin.c_str()), ARCHIVE_OK) << archive_error_string(w);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "velmora");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0755);
  archive_entry_set_size(e, static_cast<la_int64_t>(contenu.size()));
  archive_entry_set_mtime(e, 0, 0);
  ASSERT_EQ(archive_write_header(w, e), ARCHIVE_OK);
  EXPECT_EQ(archive_write_data(w, contenu.data(), contenu.size()), static_cast<la_ssize_t>(contenu.size()));
  archive_entry_free(e);
  EXPECT_EQ(archive_write_close(w), ARCHIVE_OK);
  archive_write_free(w);

  const std::string octets = test::lire_fichier(chemin);
  archive* r = archive_read_new();
  archive_read_support_filter_gzip(r);
  archive_read_support_format_tar(r);
  ASSERT_EQ(archive_read_open_memory(r, octets.data(), octets.size()), ARCHIVE_OK);
  archive_entry* lue = nullptr;
  ASSERT_EQ(archive_read_next_header(r, &lue), ARCHIVE_OK);
  EXPECT_STREQ(archive_entry_pathname(lue), "velmora");
  EXPECT_EQ(archive_entry_filetype(lue), static_cast<__LA_MODE_T>(AE_IFREG));
  EXPECT_TRUE(archive_entry_size_is_set(lue));
  EXPECT_EQ(archive_entry_size(lue), static_cast<la_int64_t>(contenu.size()));
  EXPECT_EQ(archive_entry_hardlink(lue), nullptr);
  std::string relu(64, '\0');
  relu.resize(static_cast<std::size_t>(archive_read_data(r, relu.data(), relu.size())));
  EXPECT_EQ(relu, contenu);
  EXPECT_EQ(archive_read_next_header(r, &lue), ARCHIVE_EOF);
  archive_read_free(r);

  unsigned char empreinte[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>("abc"), 3, empreinte);
  const unsigned char attendue[4] = {0xba, 0x78, 0x16, 0xbf};
  EXPECT_EQ(CRYPTO_memcmp(empreinte, attendue, 4), 0);
  EXPECT_NE(CRYPTO_memcmp(empreinte + 4, attendue, 4), 0);
}

// libcurl (et ses dépendances), OpenSSL, SQLite et libarchive ne sont chargées qu'au premier appel.
TEST(Liaison, ProgrammeSansBibliothequeLourdeAuLancement) {
  processus::Options o;
  o.argv = {"readelf", "-d", VELMORA_BINAIRE};
  const processus::Resultat r = processus::executer(o);
  ASSERT_EQ(r.code, 0) << r.erreurs.texte();
  const std::string sortie = r.sortie.texte();
  ASSERT_NE(sortie.find("(NEEDED)"), std::string::npos) << sortie;
  for (const char* lourde : {"libcurl", "libssl", "libcrypto", "libsqlite3", "libarchive", "libgnutls"})
    EXPECT_EQ(sortie.find(lourde), std::string::npos) << lourde << "\n" << sortie;
}

}  // namespace
}  // namespace velmora::liaison
