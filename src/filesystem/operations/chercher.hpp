// Recherche de texte (texte simple ou expression régulière) ligne par ligne dans les fichiers texte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include "socle/json.hpp"
#include <optional>
#include <string>

namespace velmora::chercher {

using Valeur = json::Valeur;

struct ArgsChercher {
  std::string root = ".";  // vide : « . »
  std::string pattern{};   // vide : refusé
  bool regex = false;
  bool ignore_case = true;
  Valeur extensions = "";
  std::int64_t context_lines = 2;
  std::int64_t max_depth = 25;
  std::int64_t max_results = 80;
  std::optional<std::filesystem::path> base = std::nullopt;
  // Vrai : `base` est l'espace de travail ; aucun fichier n'est lu par un lien qui en sort.
  bool confine = false;
  unsigned fils = 0;  // fils de travail (0 : selon la machine ; 1 : fil appelant seul)
  std::size_t morceau = 0;  // octets lus à la fois dans un fichier (0 : lecture::MORCEAU)
};

// Sortie : {root, pattern, count, truncated, matches: [{path, line, context: [{line, text}]}]}, les
//   fichiers dans l'ordre de la marche et les lignes dans l'ordre du fichier ; ou {error} pour un motif
//   vide ("pattern requis"), une racine absente ("racine introuvable: …") ou une expression mal formée
//   ("regex invalide: …"). Une expression régulière tourne sous des limites de correspondance : une
//   ligne qui atteint une limite n'est pas retenue. Les fichiers illisibles sont passés. Chaque fichier
//   est lu par morceaux : la mémoire tenue ne dépend que des lignes examinées, pas de sa taille.
Valeur grep_paths(const ArgsChercher& args);

}  // namespace velmora::chercher
