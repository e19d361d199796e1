/*
 * Hides secrets in a URL by editing a copy: first the identifiers before the host, then, pair by
 * pair, the query values whose key `cle_secrete` recognises by substring.
 */
#include "socle/masquage.hpp"

#include <vector>

#include "socle/texte.hpp"

namespace velmora::masquage {

bool cle_secrete(std::string_view cle) {
  const std::string bas = texte::minuscules(cle);
  // Plain substrings, so harmless keys are hidden too: `design` contains `sig`.
  for (const char* mot : {"token", "key", "secret", "pass", "auth", "sig", "cred", "session", "code"}) {
    if (bas.find(mot) != std::string::npos) return true;
  }
  return false;
}

std::string url_masquee(std::string_view url) {
  std::string u(url);
  // Identifiants avant l'hôte : « schéma://utilisateur:secret@hôte » → « schéma://***@hôte ».
  const auto schema = u.find("://");
  const std::size_t debut_autorite = schema == std::string::npos ? 0 : schema + 3;
  const std::size_t fin_autorite = u.find_first_of("/?#", debut_autorite);
  const std::size_t arobase = u.rfind('@', fin_autorite == std::string::npos ? u.size() : fin_autorite);
  if (arobase != std::string::npos && arobase >= debut_autorite &&
      (fin_autorite == std::string::npos || arobase < fin_autorite)) {
    u.replace(debut_autorite, arobase - debut_autorite, "***");
  }
  // Valeurs de requête aux clés de secret.
  const auto q = u.find('?');
  if (q == std::string::npos) return u;
  const auto diese = u.find('#', q);
  const std::string requete = u.substr(q + 1, diese == std::string::npos ? std::string::npos : diese - q - 1);
  std::vector<std::string> paires = texte::decouper(requete, "&");
  for (auto& p : paires) {
    const auto eq = p.find('=');
    // `eq + 1 < p.size()` leaves `token=` as it is; only the first `=` splits, so `key=a=b`
    // becomes `key=***`.
    if (eq != std::string::npos && eq + 1 < p.size() && cle_secrete(p.substr(0, eq))) p = p.substr(0, eq + 1) + "***";
  }
  return u.substr(0, q + 1) + texte::joindre(paires, "&") + (diese == std::string::npos ? "" : u.substr(diese));
}

}  // namespace velmora::masquage
