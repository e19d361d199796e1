// Commandes de l'espace de travail, sans passer par le modèle : où l'on est (/pwd), changer d'espace
// (/path), lister (/ls), dessiner l'arbre (/tree), chercher des fichiers (/find) ou du texte (/grep),
// lire un fichier (/read). Un chemin relatif part de l'espace de l'agent (du dossier courant du
// processus pour /path) ; « ~ » est développé ; rien ne confine le chemin à l'espace. Les noms et
// contenus venus du disque ou du modèle sont montrés caractères de contrôle rendus visibles.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "cli/commandes/session.hpp"

namespace velmora::commandes {

void pwd(Session& session, const std::vector<std::string>& args);
void path(Session& session, const std::vector<std::string>& args);
void ls(Session& session, const std::vector<std::string>& args);
void tree(Session& session, const std::vector<std::string>& args);
void find(Session& session, const std::vector<std::string>& args);
void grep(Session& session, const std::vector<std::string>& args);
void read(Session& session, const std::vector<std::string>& args);

// La ligne d'erreur d'un refus du système (dossier illisible, « ~inconnu »…) : « Erreur système: »
// suivi du chemin concerné quand il est connu et de la raison donnée par le système.
std::string ligne_erreur_systeme(const std::exception& e);

}  // namespace velmora::commandes
