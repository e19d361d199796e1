// Le graphe des liens : l'outil de publication ne dépend que du cœur et du socle, jamais de la boîte à
// outils du terminal ni de la ligne de commande.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "socle/processus.hpp"

namespace fs = std::filesystem;
using namespace velmora;

TEST(Liens, PublicationSansTerminalNiLigneDeCommande) {
  const fs::path publication(VELMORA_PUBLICATION);
  processus::Options o;
  o.argv = {"ninja", "-C", publication.parent_path().native(), "-t", "query", publication.filename().native()};
  const auto q = processus::executer(o);
  ASSERT_TRUE(q.lance) << q.erreur;
  ASSERT_EQ(q.code, 0) << q.erreurs.texte();
  const std::string entrees = q.sortie.texte();
  ASSERT_NE(entrees.find("libvelmora_coeur.a"), std::string::npos) << entrees;
  for (const char* lib : {"libvelmora_terminal.a", "libvelmora_cli.a", "libvelmora_lanceur.a"})
    EXPECT_EQ(entrees.find(lib), std::string::npos) << lib << " lié à velmora-publication :\n" << entrees;
}
