// Dernière étape de la mise à jour : empreinte de l'archive vérifiée, exécutable extrait, puis mis à la
// place de l'ancien par un seul renommage. Rien n'est écrit avant que l'empreinte ait concordé et que
// l'archive ait livré son unique exécutable ; rien de ce qu'elle contient n'est exécuté.
#pragma once

#include <filesystem>
#include <string_view>

#include "livraison/erreur.hpp"

namespace velmora::livraison {

// Vérifie `archive` contre `empreinte` (SHA-256 de l'archive entière), en extrait l'exécutable et
// l'installe à `destination`.
// Exceptions : LivraisonError « Intégrité refusée. Mise à jour annulée. » (rien n'est touché), « Archive
// refusée. » (rien n'est touché), « Impossible de remplacer le programme. ».
void appliquer(std::string_view archive, std::string_view empreinte, const std::filesystem::path& destination);

// Écrit `contenu` dans un fichier temporaire neuf du dossier de `destination` (création exclusive, mode
// 0755, fsync) puis le renomme sur `destination` ; un lien à cette place est remplacé lui-même. Le dossier
// est créé au besoin.
// Exceptions : LivraisonError « Impossible de remplacer le programme. » pour tout échec ; `destination`
// est alors inchangée et le fichier temporaire retiré.
void installer_binaire(std::string_view contenu, const std::filesystem::path& destination);

// Vrai quand `executable` (chemin aux liens résolus) est l'exécutable autonome, celui que la mise à jour
// remplace : ni un exécutable de l'arbre de construction (un CMakeCache.txt à côté de lui), ni celui d'un
// paquet d'application macOS (…/X.app/Contents/MacOS/). Un chemin vide n'est pas autonome.
bool est_autonome(const std::filesystem::path& executable);

}  // namespace velmora::livraison
