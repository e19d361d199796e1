// La question posée à l'utilisateur avant de démarrer les serveurs MCP qu'un espace de travail déclare
// dans son propre `mcp.json` : liste des serveurs (nom, commande ou URL) puis « o/N ». La réponse « oui »
// est retenue dans les réglages de l'utilisateur ; sans terminal pour demander, ou en lecture seule,
// rien ne démarre sans acceptation déjà retenue (ou `--yes`).
#pragma once

#include <string>
#include <vector>

#include "mcp/manager.hpp"

namespace velmora::cli {

inline constexpr std::string_view INVITE_ACCORD = "Démarrer ces serveurs ? [o] oui  [N] non ";

struct OptionsAccord {
  bool oui = false;          // --yes : le fichier est accepté pour cette session (rien n'est retenu)
  bool lecture_seule = false;  // aucune question : seule une acceptation retenue compte
  bool plain = false;        // rien de peint
};

// La décision installée sur le gestionnaire MCP, dans l'ordre : fichier déjà accepté → démarre ;
// `oui` → démarre ; lecture seule → sauté ; plein écran actif ou entrée et sortie au terminal → la
// question (plein écran : dans son champ de saisie), « o »/« oui » retient l'acceptation et démarre,
// toute autre réponse, Ctrl-C, Ctrl-D ou Échap sautent le fichier ; sinon → sauté. Un fichier sauté
// donne la ligne de `mcp::ligne_refus`.
mcp::Accord fabriquer_accord(const OptionsAccord& o);

// Les lignes qui décrivent les serveurs activés du fichier (« nom — cmd=… » ou « nom — url=… », l'URL
// aux secrets masqués), caractères de contrôle rendus visibles.
std::vector<std::string> _lignes_serveurs(const mcp::Serveurs& serveurs);

// La question telle qu'elle s'écrit avant l'invite (sans fin de ligne finale).
std::string _texte_question(const mcp::FichierEspace& f, bool plain);

}  // namespace velmora::cli
