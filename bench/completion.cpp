// Complétion d'un chemin dans un dossier de 20 000 entrées (2 000 dossiers, 18 000 fichiers), fragment
// qui les retient toutes, face à une boucle C minimale dans la même exécution : elle lit le dossier,
// apprend le genre de chaque entrée (d_type, stat seulement quand il est inconnu), trie les noms et
// garde les 50 premiers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/palette/chemins.hpp"
#include "commun.hpp"
#include "outils/fixtures.hpp"

namespace {

struct EntreeC {
  char* nom;
  int dossier;
};

int comparer(const void* a, const void* b) {
  return std::strcmp(static_cast<const EntreeC*>(a)->nom, static_cast<const EntreeC*>(b)->nom);
}

// Le pair : rend le nombre d'entrées gardées.
std::size_t boucle_c(const char* chemin) {
  DIR* d = opendir(chemin);
  if (d == nullptr) return 0;
  const int fd = dirfd(d);
  std::size_t n = 0, cap = 1024;
  EntreeC* t = static_cast<EntreeC*>(std::malloc(cap * sizeof(EntreeC)));
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int dossier = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      dossier = fstatat(fd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (n == cap) t = static_cast<EntreeC*>(std::realloc(t, (cap *= 2) * sizeof(EntreeC)));
    t[n].nom = strdup(e->d_name);
    t[n].dossier = dossier;
    ++n;
  }
  closedir(d);
  std::qsort(t, n, sizeof(EntreeC), comparer);
  const std::size_t garde = n < 50 ? n : 50;
  std::size_t somme = 0;
  for (std::size_t i = 0; i < garde; ++i) somme += std::strlen(t[i].nom) + static_cast<std::size_t>(t[i].dossier);
  for (std::size_t i = 0; i < n; ++i) std::free(t[i].nom);
  std::free(t);
  return garde + (somme == 0 ? 1 : 0);
}

}  // namespace

int main() {
  velmora::test::EspaceTemp espace("velmora-bench-completion");
  const std::string dossier = (espace.racine() / "grand").string();
  ::mkdir(dossier.c_str(), 0755);
  for (int i = 0; i < 20000; ++i) {
    char nom[64];
    std::snprintf(nom, sizeof nom, "%s/%s_%05d%s", dossier.c_str(), i % 10 == 0 ? "Dossier" : "fichier", i,
                  i % 10 == 0 ? "" : ".txt");
    if (i % 10 == 0) ::mkdir(nom, 0755);
    else ::close(::open(nom, O_CREAT | O_WRONLY, 0644));
  }
  const std::string ws = espace.racine().string();
  std::size_t nous_n = 0, pair_n = 0;
  const auto mesure = velmora::bench::medianes_alternees(
      [&] { nous_n = velmora::palette::complete_paths("grand/", ws).size(); },
      [&] { pair_n = boucle_c(dossier.c_str()); }, 15);
  const double nous = mesure.nous, pair = mesure.pair;
  std::fprintf(stderr, "completion : %zu et %zu gardés, nous %.2f ms, boucle C %.2f ms\n", nous_n, pair_n, nous * 1e3,
               pair * 1e3);
  velmora::bench::rapporter("completion", mesure, 1.5);
  return 0;
}
