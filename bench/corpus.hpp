// Corpus des mesures de l'espace de travail : une copie de /usr/include dans un dossier temporaire.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "outils/fixtures.hpp"
#include "socle/processus.hpp"

namespace velmora::bench {

// Copie /usr/include (liens gardés comme liens) ; le dossier disparaît avec l'objet rendu.
inline std::unique_ptr<velmora::test::DossierTemp> copie_usr_include() {
  auto d = std::make_unique<velmora::test::DossierTemp>("velmora-bench");
  std::filesystem::copy("/usr/include", *d / "include",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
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
