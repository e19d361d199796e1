// Résolution d'un chemin donné par le modèle ou l'utilisateur contre l'ancre de l'espace de travail.
#pragma once

#include <filesystem>
#include <optional>

namespace velmora::resoudre {

namespace fs = std::filesystem;

// Expansion du dossier personnel : seul un chemin relatif dont le premier composant commence par « ~ »
// est développé (« ~ » seul : $HOME, sinon la base des utilisateurs ; « ~nom » : le dossier de `nom`).
// Exceptions : l'erreur du système quand le dossier personnel ne peut être déterminé.
fs::path expanser_maison(const fs::path& chemin);

// Chemin absolu sans composant vide, « . » ni « .. », dont les composants existants ne sont pas des liens.
// Entrées : `path` (un « ~ » en tête est développé) ; `base`, l'ancre d'un chemin relatif (le dossier
//   courant quand elle est absente ; une ancre relative est lue contre le dossier courant).
// Sortie : le chemin résolu ; rien n'est testé quant à son existence ou à son appartenance à l'ancre.
// Exceptions : dossier personnel introuvable, dossier courant disparu.
fs::path resolve(const fs::path& path, const std::optional<fs::path>& base = std::nullopt);

}  // namespace velmora::resoudre
