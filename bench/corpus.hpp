// Corpus des mesures de l'espace de travail : une copie de /usr/include, ou un arbre de nombreux petits
// fichiers, dans un dossier temporaire.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "outils/fixtures.hpp"
#include "socle/fichiers.hpp"
#include "socle/processus.hpp"

namespace velmora::bench {

// Copie /usr/include (liens gardés comme liens) ; le dossier disparaît avec l'objet rendu.
inline std::unique_ptr<velmora::test::DossierTemp> copie_usr_include() {
  auto d = std::make_unique<velmora::test::DossierTemp>("velmora-bench");
  std::filesystem::copy("/usr/include", *d / "include",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  return d;
}

// Arbre de `dossiers` dossiers de `par_dossier` petits fichiers sources chacun (sous « arbre ») : le
// fichier k reprend les premières lignes (au plus 2 Kio, coupées en fin de ligne) du k-ième en-tête .h
// de /usr/include, pris en boucle dans l'ordre des noms ; un projet fait de nombreux petits fichiers.
inline std::unique_ptr<velmora::test::DossierTemp> arbre_petits_fichiers(int dossiers = 500, int par_dossier = 100) {
  namespace fs = std::filesystem;
  std::vector<std::string> sources;
  for (const auto& e : fs::recursive_directory_iterator("/usr/include"))
    if (e.is_regular_file() && e.path().extension() == ".h") sources.push_back(e.path().native());
  std::sort(sources.begin(), sources.end());
  auto d = std::make_unique<velmora::test::DossierTemp>("velmora-bench");
  std::size_t k = 0;
  for (int i = 0; i < dossiers; ++i) {
    const fs::path dossier = *d / "arbre" / ("module_" + std::to_string(i));
    fs::create_directories(dossier);
    for (int j = 0; j < par_dossier; ++j, ++k) {
      std::string contenu = velmora::fichiers::lire(sources[k % sources.size()]).value_or("");
      if (contenu.size() > 2048) contenu.resize(contenu.rfind('\n', 2047) + 1);
      std::FILE* f = std::fopen((dossier / ("source_" + std::to_string(j) + ".h")).c_str(), "wb");
      if (f == nullptr || std::fwrite(contenu.data(), 1, contenu.size(), f) != contenu.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "arbre du corpus : écriture impossible dans %s\n", dossier.c_str());
        std::exit(2);
      }
    }
  }
  return d;
}

// Lance un programme pair et lit toute sa sortie (comme un appelant qui la consomme) ; arrête tout si
// le programme manque ou échoue.
inline std::size_t lancer_pair(const std::vector<std::string>& argv) {
  velmora::processus::Options o;
  o.argv = argv;
  o.max_tete = std::size_t{1} << 30;
  o.max_queue = 0;
  const auto r = velmora::processus::executer(o);
  if (!r.lance || (r.code != 0 && r.code != 1)) {
    std::fprintf(stderr, "pair en échec : %s (%s)\n", argv[0].c_str(), r.erreur.c_str());
    std::exit(2);
  }
  return r.sortie.total;
}

}  // namespace velmora::bench
