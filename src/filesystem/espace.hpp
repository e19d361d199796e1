// Détection de la racine de l'espace de travail.
#pragma once

#include <filesystem>
#include <optional>

namespace velmora::espace {

// Racine de l'espace de travail, premier cas qui s'applique : `path` donné et non vide ; sinon la
// variable VELMORA_WORKSPACE quand elle est définie et non vide ; sinon le dossier courant. Un « ~ » en
// tête est développé, une valeur relative est lue contre le dossier courant, les liens sont résolus.
// Rien n'est rogné et rien ne teste que le dossier existe.
// Exceptions : dossier personnel introuvable, dossier courant disparu.
std::filesystem::path detect(const std::optional<std::filesystem::path>& path = std::nullopt);

}  // namespace velmora::espace

namespace velmora {
// La même détection, sous le nom que le reste du programme emploie.
inline std::filesystem::path workspace(const std::optional<std::filesystem::path>& path = std::nullopt) {
  return espace::detect(path);
}
}  // namespace velmora
