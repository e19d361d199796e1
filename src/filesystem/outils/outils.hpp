// Les outils de fichiers de l'agent et son prompt système : les deux noms que le reste du programme emploie.
#pragma once

#include <filesystem>
#include <optional>

#include "agent/registre.hpp"
#include "filesystem/outils/adaptateurs.hpp"
#include "filesystem/outils/consigne.hpp"

namespace velmora {

using consigne::build_system_prompt;

// Registre neuf des outils de fichiers d'une racine : dix outils (six en lecture seule), dans l'ordre
// tree, find, grep, read, edit, write, mkdir, ls, run, search.
// Entrées : `workspace` (absent ou vide : VELMORA_WORKSPACE, puis le dossier courant) ; les réglages du
//   mode lecture seule et du bac à sable, figés pour la vie du registre. Rien n'est touché sur le disque.
Tools filesystem_tools(const std::optional<std::filesystem::path>& workspace = std::nullopt,
                       const adaptateurs::OptionsOutilsFichiers& o = {});

// La même fonction, sous le nom que l'agent emploie.
inline Tools default_tools(const std::optional<std::filesystem::path>& workspace = std::nullopt,
                           const adaptateurs::OptionsOutilsFichiers& o = {}) {
  return filesystem_tools(workspace, o);
}

}  // namespace velmora
