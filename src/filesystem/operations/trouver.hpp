// Recherche de fichiers par motif de nom (jokers du shell) et extensions.
#pragma once

#include <cstdint>
#include <filesystem>
#include "socle/json.hpp"
#include <optional>
#include <string>

namespace velmora::trouver {

using Valeur = json::Valeur;

// Noms comparés sans casse sous Windows (nom et motif mis en minuscules), avec la casse ailleurs.
#ifdef _WIN32
inline constexpr bool CASSE_IGNOREE_PLATEFORME = true;
#else
inline constexpr bool CASSE_IGNOREE_PLATEFORME = false;
#endif

struct ArgsTrouver {
  std::string root = ".";          // vide : « . »
  std::string name_pattern = "*";  // comparé au nom seul
  Valeur extensions = "";          // texte « md,txt » ou liste ; vide : pas de filtre
  std::int64_t max_depth = 25;
  std::int64_t max_results = 100;
  std::optional<std::filesystem::path> base = std::nullopt;
  // Vrai : `base` est l'espace de travail ; aucun fichier n'est lu par un lien qui en sort.
  bool confine = false;
  bool casse_ignoree = CASSE_IGNOREE_PLATEFORME;
  unsigned fils = 0;  // fils de travail (0 : selon la machine)
};

// Sortie : {root, query: {name_pattern, extensions}, count, truncated, matches: [{path, size_bytes,
//   modified}]} dans l'ordre de la marche, ou {error: "racine introuvable: …"}.
// Exceptions : std::filesystem::filesystem_error quand l'état d'un fichier trouvé ne peut être lu.
Valeur find_paths(const ArgsTrouver& args = {});

// Date de modification en UTC au format ISO 8601 (« 2024-05-01T12:00:00.250000+00:00 »), arrondie à la
// microseconde, la fraction omise quand elle est nulle.
std::string date_iso(std::int64_t secondes, std::int64_t nanosecondes);

}  // namespace velmora::trouver
