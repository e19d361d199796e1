// Liaison tardive des bibliothèques du système : erreurs claires, et un programme qui ne dépend au
// lancement d'aucune des bibliothèques lourdes.
#include "socle/liaison.hpp"

#include <gtest/gtest.h>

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
