// Contrôle d'une archive de publication de 200 Mo : lecture du fichier et comparaison de son SHA-256 à
// l'empreinte annoncée, face à `sha256sum` du même fichier, qui le lit et en calcule le même SHA-256.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "commun.hpp"
#include "corpus.hpp"
#include "livraison/manifeste.hpp"
#include "socle/fichiers.hpp"

int main() {
  velmora::test::DossierTemp d("velmora-bench");
  const auto chemin = d / "velmora-0.4.0-linux-x64.tar.gz";
  {
    // Une archive compressée ressemble à des octets aléatoires.
    std::mt19937_64 g(7);
    std::string bloc(1 << 20, '\0');
    std::FILE* f = std::fopen(chemin.c_str(), "wb");
    for (int i = 0; i < 200; ++i) {
      for (std::size_t j = 0; j + 8 <= bloc.size(); j += 8) {
        const std::uint64_t x = g();
        std::memcpy(bloc.data() + j, &x, 8);
      }
      std::fwrite(bloc.data(), 1, bloc.size(), f);
    }
    std::fclose(f);
  }
  const std::string attendue = velmora::livraison::sha256_hex(*velmora::fichiers::lire(chemin));
  const auto mesure = velmora::bench::medianes_alternees(
      [&] {
        const auto archive = velmora::fichiers::lire(chemin);
        if (!archive || !velmora::livraison::empreinte_ok(*archive, attendue)) std::exit(3);
      },
      [&] { velmora::bench::lancer_pair({"sha256sum", chemin.native()}); }, 7);
  const double nous = mesure.nous, pair = mesure.pair;
  std::fprintf(stderr, "verification : 200 Mio, nous %.1f ms, sha256sum %.1f ms\n", nous * 1e3, pair * 1e3);
  velmora::bench::rapporter("verification", mesure, 1.2);
  return 0;
}
