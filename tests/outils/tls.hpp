// Certificats de test produits au moment du test par la commande `openssl` : une AC et un certificat
// de serveur signé par elle pour 127.0.0.1 et localhost.
#pragma once

#include <filesystem>
#include <string>

namespace velmora::test {

struct CertificatsTest {
  std::filesystem::path ca;        // certificat de l'AC (PEM)
  std::filesystem::path ca_cle;
  std::filesystem::path cert;      // certificat du serveur (PEM), signé par l'AC
  std::filesystem::path cle;       // clé privée du serveur (PEM)
  std::string ca_pem;              // contenu de `ca`
};

// Produit une AC et un certificat de serveur dans `dossier` (nom commun de l'AC : `nom_ac`).
// Exceptions : std::runtime_error si `openssl` échoue.
CertificatsTest generer_certificats(const std::filesystem::path& dossier,
                                    const std::string& nom_ac = "AC de test Velmora");

}  // namespace velmora::test
