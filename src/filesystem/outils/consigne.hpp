// Prompt système de l'agent de fichiers : identité, espace de travail, outils permis et règles de travail.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::consigne {

extern const char* const _GUIDE_LECTURE;
extern const char* const _GUIDE_OUTILS;
extern const char* const _RUN_CONFINE;
extern const char* const _RUN_DIRECT;
extern const char* const _RUN_INDETERMINE;
extern const char* const _REGLE_DEPENDANCES;
extern const char* const _REGLE_FICHIERS;
extern const char* const _REGLE_PLAN;
extern const char* const _REGLE_ORCHESTRE;
extern const char* const _REGLE_SEARCH;
extern const char* const _REGLE_MCP;
extern const char* const _FIN_ANALYSE;
extern const char* const _FIN_CODE;

struct OptionsPrompt {
  bool read_only = false;           // prompt d'un modèle qui ne peut que lire
  std::optional<bool> sandbox;      // vrai : commandes confinées ; faux : droits du programme ; absent : non dit
};

// Prompt système (français) de l'agent de fichiers.
// Entrées : `workspace`, écrit tel quel sur la deuxième ligne ; `o.read_only` ; `o.sandbox` (sans effet
//   en lecture seule).
// Sortie : le texte, terminé par un saut de ligne. Fonction pure : ni disque, ni environnement.
std::string build_system_prompt(const std::filesystem::path& workspace, const OptionsPrompt& o = {});

}  // namespace velmora::consigne
