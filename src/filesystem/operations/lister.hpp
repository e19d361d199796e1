// Liste d'un dossier : à plat (tous ses enfants) ou récursive (règles de parcours, profondeur, plafond).
#pragma once

#include <cstdint>
#include <filesystem>
#include "socle/json.hpp"
#include <optional>
#include <string>

namespace velmora::lister {

using Valeur = json::Valeur;

// Entrées maximales d'une liste récursive.
inline constexpr std::size_t MAX_ENTREES_RECURSIVES = 500;

struct ArgsListe {
  std::string path = ".";
  bool recursive = false;
  std::int64_t max_depth = 3;
  std::optional<std::filesystem::path> base = std::nullopt;
  // Vrai : `base` est l'espace de travail et rien n'est ouvert hors de lui (voir filesystem/operations/confinement).
  bool confine = false;
};

// Entrées : le dossier `path` résolu contre `base`.
// Sortie : {path, entries} à plat (noms triés par point de code), {path, recursive, entries, truncated}
//   en récursif (chemins triés segment par segment), ou {error: "répertoire introuvable: …"}.
// Exceptions : std::filesystem::filesystem_error quand le dossier visé ne peut être lu (liste à plat).
Valeur list_entries(const ArgsListe& args = {});

}  // namespace velmora::lister
