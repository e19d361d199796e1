// Texte rendu au modèle pour la réponse d'un appel d'outil MCP (`tools/call`).
#pragma once

#include <string>

#include "socle/json.hpp"

namespace velmora::mcp {

// Entrées : `result`, la réponse du serveur (null : absente ; un texte est rendu tel quel), prise par
//   valeur : ses textes sont déplacés dans le texte rendu, jamais recopiés.
// Sortie : le texte du serveur quand il ne répond que par des blocs ; sinon un objet JSON d'une
//   ligne : {"error": …, "structured": …}, {"structured": …, "content": …} ou la réponse entière.
std::string _formater_resultat(json::Valeur result);

// Forme complète d'un bloc de contenu : tous ses champs, les absents écrits null.
json::Valeur _forme_bloc(const json::Valeur& bloc);

}  // namespace velmora::mcp
