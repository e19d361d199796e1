// Acceptation des serveurs déclarés par le fichier `mcp.json` d'un espace de travail : un dépôt cloné
// ne doit pas lancer ses commandes sans que l'utilisateur ait accepté le contenu exact de ce fichier.
// L'acceptation est retenue dans les réglages de l'utilisateur (~/.velmora/config.json, 0600), sous la
// clé `mcp_acceptes` : chemin de l'espace → empreinte SHA-256 du fichier accepté. Un fichier changé
// n'est plus accepté. Rien ici ne lit l'espace lui-même pour décider.
#pragma once

#include <optional>
#include <string>

#include "mcp/config.hpp"

namespace velmora::mcp {

// Clé des acceptations dans config.json.
inline constexpr std::string_view CLE_ACCEPTES = "mcp_acceptes";

// Empreinte SHA-256 (hexadécimal minuscule) du texte lu du fichier.
std::string empreinte(const FichierEspace& f);

// Vrai quand les réglages de l'utilisateur retiennent cette empreinte pour cet espace.
// Ne lève jamais : des réglages absents ou illisibles n'acceptent rien.
bool est_accepte(const FichierEspace& f);

// Retient l'acceptation du contenu actuel du fichier (remplace celle d'avant pour cet espace).
// Sortie : le message d'échec (français), absent quand c'est enregistré.
// Effets de bord : réécrit config.json (autres clés gardées, écriture atomique, fichier 0600, dossier
//   0700) ; un config.json existant illisible n'est jamais écrasé.
std::optional<std::string> accepter(const FichierEspace& f);

// Comment accepter un fichier sauté, selon ce que la session permet.
enum class Recours {
  question,       // une session interactive suit : /mcp reload repose la question
  interactif,     // personne pour répondre (entrée en tube, commande unique) : une session interactive, ou --yes
  lecture_seule,  // --read-only ne pose aucune question : une session sans lui, ou --yes
};

// Ce que l'utilisateur fait pour accepter, à la deuxième personne (« tape /mcp reload : … »).
std::string texte_recours(Recours r);

// La ligne qui dit quel fichier a été sauté et comment l'accepter (caractères de contrôle rendus visibles).
std::string ligne_refus(const FichierEspace& f, Recours r = Recours::interactif);

}  // namespace velmora::mcp
