// Extraction de l'exécutable d'une archive tar gzip d'environ 100 Mo : lecture de l'archive, extraction de
// son unique exécutable et écriture de celui-ci dans un dossier, face à `tar -xzf` de la même archive
// dans un autre dossier (lecture, décompression, écriture du fichier).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "commun.hpp"
#include "corpus.hpp"
#include "livraison/archive.hpp"
#include "livraison/empaquetage.hpp"
#include "livraison/installation.hpp"
#include "socle/fichiers.hpp"

namespace fs = std::filesystem;

namespace {

// Un faux exécutable : du code machine réel (bibliothèques du système) mêlé d'octets peu compressibles,
// pour une archive d'environ 100 Mo.
std::string faux_executable() {
  std::string r;
  for (const auto& e : fs::directory_iterator("/usr/lib/x86_64-linux-gnu")) {
    if (r.size() >= (40u << 20)) break;
    if (!e.is_regular_file() || e.path().extension() != ".so") continue;
    if (auto c = velmora::fichiers::lire(e.path())) r += *c;
  }
  std::mt19937_64 g(11);
  while (r.size() < (130u << 20)) {
    const std::uint64_t x = g();
    r.append(reinterpret_cast<const char*>(&x), 8);
  }
  return r;
}

}  // namespace

int main() {
  velmora::test::DossierTemp d("velmora-bench");
  velmora::test::ecrire_fichier(d / "construit" / "velmora", faux_executable());
  const auto r = velmora::livraison::empaqueter(d / "construit" / "velmora", "0.4.0", "linux-x64", d / "dist");
  const fs::path archive = r["path"].get<std::string>();
  fs::create_directories(d / "tar");
  const auto mesure = velmora::bench::medianes_alternees(
      [&] {
        const auto octets = velmora::fichiers::lire(archive);
        velmora::livraison::installer_binaire(velmora::livraison::extraire_binaire(*octets), d / "nous" / "velmora");
      },
      [&] { velmora::bench::lancer_pair({"tar", "-xzf", archive.native(), "-C", (d / "tar").native()}); }, 7);
  const double nous = mesure.nous, pair = mesure.pair;
  if (velmora::test::lire_fichier(d / "nous" / "velmora") != velmora::test::lire_fichier(d / "tar" / "velmora"))
    std::exit(3);
  std::fprintf(stderr, "extraction : archive de %.0f Mo, nous %.1f ms, tar %.1f ms\n",
               static_cast<double>(fs::file_size(archive)) / 1e6, nous * 1e3, pair * 1e3);
  velmora::bench::rapporter("extraction", mesure, 1.3);
  return 0;
}
