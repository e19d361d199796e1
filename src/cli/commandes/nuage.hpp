// Commande /cloud de la session : compte Cloud (connexion, création, déconnexion, état) et crédits du
// mois. N'affecte pas Ollama local.
#pragma once

#include <string>
#include <vector>

#include "socle/json.hpp"

#include "cli/commandes/session.hpp"

namespace velmora::commandes {

// Microdollars dans un crédit.
inline constexpr long long _CREDIT_MICROUSD = 10000;

// Gestionnaire de « /cloud » : login | register | logout | status | usage (status sans mot). Écrit par
// `out`. Exceptions : interruption clavier ou fin d'entrée pendant une invite.
void cloud_cmd(Session& session, const std::vector<std::string>& args);

// Montant en microdollars → texte en crédits (« 1 235 crédits », « 0,5 crédits », « −1,0 crédit »).
// 1 crédit = 10 000 microUSD imputés, comme sur le compte web. Calcul décimal exact ; une valeur
// illisible compte pour zéro. Jamais d'échec.
std::string formater_credits(const json::Valeur& micro);

// --- Pièces internes, exposées pour les tests ----------------------------------------------
namespace cmd_cloud {
void _login(const std::vector<std::string>& args);
void _register(const std::vector<std::string>& args);
void _usage();
void _status(Session& session);
std::string _message(const std::optional<json::Valeur>& payload, int status);
// Bloc des crédits d'une réponse d'usage (objet JSON).
// Exceptions : ErreurUsage quand `percent_bps` n'est pas un entier (rien n'est alors imprimé).
void _afficher_usage(const json::Valeur& payload);

class ErreurUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
}  // namespace cmd_cloud

}  // namespace velmora::commandes
