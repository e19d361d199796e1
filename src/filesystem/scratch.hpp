// Dossier jetable de l'espace de travail (« .velmora/scratch ») : scripts et fichiers auxiliaires de
// l'agent, vidé à la fin de chaque requête.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora::scratch {

namespace fs = std::filesystem;

// Le dossier jetable relatif à la racine, « / » comme séparateur.
inline constexpr std::string_view SCRATCH_RELATIF = ".velmora/scratch";

// Dossier jetable de `workspace` : la racine résolue (sans développer « ~ ») suivie de « .velmora » et
// « scratch », ces deux composants n'étant pas résolus. Ne touche pas au disque.
fs::path chemin_scratch(const fs::path& workspace);

// Vrai quand `path` (texte ou chemin, relatif ou absolu ; vide = absent) désigne le dossier jetable ou
// un chemin dessous. Sans `workspace`, tout chemin dans un dossier « .velmora » compte. Ne lève jamais.
bool est_chemin_scratch(std::string_view path, const std::optional<fs::path>& workspace = std::nullopt);

// Crée le dossier jetable (et les dossiers qui mènent à lui) et le rend.
// Exceptions : std::filesystem::filesystem_error quand la création échoue, ou quand « .velmora » ou
//   « .velmora/scratch » est un lien ou n'est pas un dossier (on n'y passe jamais par un lien).
fs::path preparer_scratch(const fs::path& workspace);

// Supprime tout ce que contient le dossier jetable et rend le nombre d'entrées supprimées. Une entrée qui
// ne peut être supprimée est laissée et n'est pas comptée ; un lien est supprimé en tant que lien.
// Quand « .velmora » ou le dossier jetable manque, est un lien ou n'est pas un dossier : 0, rien n'est fait.
// Exceptions : std::filesystem::filesystem_error quand le dossier ne peut être lu.
std::size_t nettoyer_scratch(const fs::path& workspace);

}  // namespace velmora::scratch
