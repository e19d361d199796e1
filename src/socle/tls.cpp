/*
 * Chooses the CA bundle by parsing each candidate, so a file that exists but holds no PEM
 * certificate is passed over just like an absent one. The result is a bundle path or an empty
 * ContexteTls.
 */
#include "socle/tls.hpp"

#include <filesystem>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "socle/fichiers.hpp"
#include "socle/processus.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Vrai quand `chemin` est un fichier PEM qui contient au moins un certificat.
bool paquet_utilisable(const fs::path& chemin) {
  std::optional<std::string> pem = fichiers::lire(chemin);
  if (!pem || pem->empty()) return false;
  // The BIO reads directly from the buffer of pem without copying it, so pem must outlive it.
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (!bio) return false;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  const bool ok = cert != nullptr;
  X509_free(cert);
  BIO_free(bio);
  return ok;
}

}  // namespace

ContexteTls _contexte_ssl(const std::optional<std::string>& paquet) {
  if (paquet) {
    // A given bundle that fails the test does not lead to the program's own cacert.pem.
    if (paquet_utilisable(*paquet)) return ContexteTls{*paquet};
    return ContexteTls{};
  }
  const fs::path exe = processus::chemin_executable();
  if (!exe.empty()) {
    for (const fs::path& p : {exe.parent_path() / "cacert.pem", exe.parent_path().parent_path() / "Resources" / "cacert.pem"})
      if (paquet_utilisable(p)) return ContexteTls{p.string()};
  }
  return ContexteTls{};
}

}  // namespace velmora
