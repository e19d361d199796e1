// Création d'un dossier, avec ses parents manquants sauf demande contraire.
#pragma once

#include <filesystem>
#include "socle/json.hpp"
#include <optional>
#include <string>

namespace velmora::creer_dossier {

using Valeur = json::Valeur;

struct ArgsDossier {
  std::string path{};
  bool parents = true;
  std::optional<std::filesystem::path> base = std::nullopt;
  // Vrai : `base` est l'espace de travail et rien n'est ouvert hors de lui (voir filesystem/operations/confinement).
  bool confine = false;
};

// Sortie : {path, created, existed} ; {error: "existe déjà (fichier): …"} quand autre chose qu'un dossier
//   occupe la place ; {error: texte du système} quand la création est refusée. Ne lève pas pour ces cas.
Valeur mkdir(const ArgsDossier& args);

}  // namespace velmora::creer_dossier
