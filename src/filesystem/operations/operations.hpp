// Les opérations sur le disque de l'espace de travail, réunies en un seul module : les outils de
// fichiers de l'agent et les commandes de navigation les appellent par lui.
#pragma once

#include "filesystem/operations/arbre.hpp"
#include "filesystem/operations/chercher.hpp"
#include "filesystem/operations/commande.hpp"
#include "filesystem/operations/creer_dossier.hpp"
#include "filesystem/operations/lister.hpp"
#include "filesystem/operations/resoudre.hpp"
#include "filesystem/operations/texte.hpp"
#include "filesystem/operations/trouver.hpp"

namespace velmora::operations {

// Arbre ASCII d'un dossier.
using arbre::explore_tree;
// Recherche de fichiers par nom.
using trouver::find_paths;
// Recherche de texte dans les fichiers.
using chercher::grep_paths;
// Liste d'un dossier, à plat ou récursive.
using lister::list_entries;
// Création d'un dossier.
using creer_dossier::mkdir;
// Fenêtre numérotée d'un fichier texte.
using texte_fichier::read_text;
// Édition d'un texte.
using texte_fichier::replace_text;
// Résolution d'un chemin.
using resoudre::resolve;
// Écriture d'un texte.
using texte_fichier::write_text;
// L'exécuteur de commandes (commande.hpp) déclare lui-même dans cet espace de noms `run_command`,
// `delai_effectif` et `suggerer_delai`.

}  // namespace velmora::operations
