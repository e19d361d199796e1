/*
 * Makes a throwaway certificate authority and a server certificate signed by it, by running the
 * openssl command. The steps depend on each other through files in the given directory: the
 * authority and its key, the server key and its request, the extensions, then the signature that
 * uses them all. A failing command throws, which stops the sequence.
 */
#include "outils/tls.hpp"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "outils/attente_enfant.hpp"
#include "outils/fixtures.hpp"

namespace velmora::test {

namespace {

// Lance openssl avec ses arguments, sortie et erreurs vers /dev/null ; lève en cas d'échec.
void openssl(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string prog = "openssl";
  argv.push_back(prog.data());
  // argv needs modifiable characters, so the pointers aim at this copy, which lives until the
  // spawn is done.
  std::vector<std::string> copie = args;
  for (auto& a : copie) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int e = ::posix_spawnp(&pid, "openssl", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns the error number directly instead of setting errno.
  if (e != 0) throw std::runtime_error("openssl ne peut être lancé");
  const std::optional<int> st = attendre_enfant(pid);
  // A missing status, a death by signal and a nonzero exit are all failures, reported with the
  // full command since its own messages went to /dev/null.
  if (!st || !WIFEXITED(*st) || WEXITSTATUS(*st) != 0) {
    std::string cmd = "openssl";
    for (const auto& a : args) cmd += " " + a;
    throw std::runtime_error("échec de : " + cmd + " (" + decrire_fin(st) + ")");
  }
}

}  // namespace

CertificatsTest generer_certificats(const std::filesystem::path& dossier, const std::string& nom_ac) {
  std::filesystem::create_directories(dossier);
  CertificatsTest c;
  c.ca = dossier / "ca.pem";
  c.ca_cle = dossier / "ca.key";
  c.cert = dossier / "serveur.pem";
  c.cle = dossier / "serveur.key";
  auto csr = dossier / "serveur.csr";
  auto ext = dossier / "serveur.ext";
  // The authority signs itself; -nodes leaves its key unencrypted, so no passphrase is asked for.
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", c.ca_cle.string(), "-out", c.ca.string(), "-days", "2", "-subj", "/CN=" + nom_ac,
           "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           c.cle.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"});
  ecrire_fichier(ext, "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
                      "extendedKeyUsage=serverAuth\n");
  // The extensions are passed at signing time because x509 -req does not take them from the
  // request by default.
  openssl({"x509", "-req", "-in", csr.string(), "-CA", c.ca.string(), "-CAkey", c.ca_cle.string(),
           "-CAcreateserial", "-out", c.cert.string(), "-days", "2", "-extfile", ext.string()});
  c.ca_pem = lire_fichier(c.ca);
  return c;
}

}  // namespace velmora::test
