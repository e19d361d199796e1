// Arbre ASCII d'un dossier, dossiers avant fichiers, borné en profondeur et en nombre de lignes.
#pragma once

#include <filesystem>
#include "socle/json.hpp"
#include <optional>
#include <string>

namespace velmora::arbre {

using Valeur = json::Valeur;

struct ArgsArbre {
  std::string root = ".";    // vide : « . »
  Valeur max_depth = 5;      // converti et borné à [0, 8] ; 5 quand il ne se convertit pas
  Valeur max_entries = 250;  // converti et borné à [10, 400] ; 250 quand il ne se convertit pas
  std::optional<std::filesystem::path> base = std::nullopt;
  // Vrai : `base` est l'espace de travail et rien n'est ouvert hors de lui (voir filesystem/operations/confinement).
  bool confine = false;
};

// Sortie : {root, tree, truncated} ou {error: "répertoire introuvable: …"}.
// Exceptions : std::overflow_error pour une limite décimale infinie.
Valeur explore_tree(const ArgsArbre& args = {});

}  // namespace velmora::arbre
