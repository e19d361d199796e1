// Règles de la boucle de requête de l'agent, une par fonction : plafond de la requête, reprises après
// un échec du modèle, appels d'outils récupérés dans le texte, appels répétés, relances avant la
// réponse finale. `Agent::_boucle` les enchaîne ; chacune ajuste l'historique et dit la suite.
#pragma once

#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "socle/json.hpp"

#include "agent/agent.hpp"

namespace velmora::boucle_requete {

// Ce que la boucle retient d'un tour à l'autre pendant une requête.
struct Etat {
  std::set<std::string> outils_connus;  // noms reconnus dans un appel écrit en texte
  std::vector<std::string> resultats;   // textes des derniers résultats, cités quand les appels se répètent
  std::int64_t json_casses = 0;         // reprises faites, par genre d'échec
  std::int64_t serveurs = 0;
  std::int64_t contextes = 0;
  bool relance_vide = false;            // relances déjà faites (une de chaque au plus)
  bool relance_install = false;
  bool relance_faite = false;
  bool relance_plan = false;
};

// L'état de départ d'une requête : les outils de l'agent connus, rien d'autre.
Etat demarrer(const Agent& agent);

// Allège l'historique avant l'appel au modèle (les entrées depuis `id_debut` protégées) et mesure ce
// qui part.
// Sortie : vrai quand le plafond de caractères de la requête est atteint.
// Effets de bord : plafond atteint, les résultats d'outils sont résumés, les appels réduits, la demande de
// résumé ajoutée et le statut « fenêtre pleine — résumé demandé » envoyé.
bool plafond_atteint(Agent& agent, std::uint64_t id_debut);

// Reprise après l'échec `erreur` d'un appel au modèle : JSON d'outil invalide, erreur du serveur,
// contexte trop long, chacun un nombre borné de fois.
// Sortie : vrai quand la boucle doit réessayer ; faux quand l'échec doit remonter.
// Effets de bord : reprise décidée, l'historique est ajusté, le compteur de `etat` avancé, un statut
// envoyé.
bool reprendre(Agent& agent, Etat& etat, const std::exception& erreur);

// Les appels d'outils de `message` : natifs, sinon écrits dans son texte `texte` (outils connus seulement).
// Effets de bord : des appels récupérés dans le texte remplacent la dernière entrée de l'historique
// (celle du message) par une entrée d'appels, et le statut le dit.
Appels appels_du_message(Agent& agent, const Etat& etat, const json::Valeur& message,
                         const std::string& texte);

enum class Suite { continuer, conclure };
// Appels non vides : déjà vus, ils ne sont pas refaits (chaque appel reçoit le dernier résultat cité) et
// la deuxième répétition de suite conclut ; neufs, ils sont exécutés et leurs résultats retenus.
// Sortie : `conclure` quand la boucle doit demander le résumé final.
Suite traiter_appels(Agent& agent, Etat& etat, const Appels& appels);

// Relances d'une réponse sans appel, chacune une fois par requête : réponse vide, dépendance encore
// manquante, fichiers modifiés sans commande réussie depuis, plan inachevé (ces deux-là pas pour un
// sous-agent).
// Sortie : vrai quand une relance est posée (la boucle rappelle le modèle).
bool relancer(Agent& agent, Etat& etat, const std::string& texte);

}  // namespace velmora::boucle_requete
