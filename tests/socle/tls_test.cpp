/*
 * Builds TLS contexts from generated files and checks that the CA path is retained only when the
 * file holds a certificate; a missing file or a key leaves it unset.
 */
#include "socle/tls.hpp"

#include <gtest/gtest.h>

#include "outils/fixtures.hpp"
#include "outils/tls.hpp"

namespace velmora {
namespace {

TEST(ContexteTls, PaquetDonneSeulementSilContientUnCertificat) {
  test::DossierTemp d;
  auto bons = test::generer_certificats(d / "bons");
  EXPECT_EQ(_contexte_ssl(bons.ca.string()).ca, bons.ca.string());
  EXPECT_FALSE(_contexte_ssl((d / "absent.pem").string()).ca);
  EXPECT_FALSE(_contexte_ssl(bons.cle.string()).ca);  // pas un certificat : magasin du système
}

}  // namespace
}  // namespace velmora
