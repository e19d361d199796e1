// Archives fabriquées pour les tests (par libarchive, en mémoire) : entrées de tout type, y compris celles
// qu'aucun outil d'archivage ordinaire ne produit (périphérique, lien physique nommé comme l'exécutable,
// nom absolu gardé tel quel).
#pragma once

#include <string>
#include <vector>

namespace velmora::test {

struct EntreeArchive {
  enum class Type { fichier, dossier, lien, lien_physique, peripherique, tube };
  std::string nom;
  std::string contenu;   // fichier : les octets ; lien : la cible
  Type type = Type::fichier;
  unsigned mode = 0755;  // droits
};

// Tar compressé par gzip, entrées dans l'ordre donné.
std::string archive_tgz(const std::vector<EntreeArchive>& entrees);
// ZIP (deflate), entrées dans l'ordre donné ; les liens sont stockés avec leur mode Unix.
std::string archive_zip(const std::vector<EntreeArchive>& entrees);
// Le ZIP donné, réécrit comme fait sur un système sans modes Unix : chaque entrée du répertoire central
// est marquée « MS-DOS » et ses attributs externes réduits à l'attribut d'archive.
std::string sans_modes_unix(std::string zip);

}  // namespace velmora::test
