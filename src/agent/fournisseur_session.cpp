/*
 * Decides which cloud URL and which session token are in force, and stores them between runs. The
 * token belongs in the vault and the other session members in a JSON file. The environment is
 * consulted first for both values. Reading can also write: `url_cloud` and `jeton_cloud` migrate
 * old session files as they meet them, so either may throw on a failed write.
 */
#include "agent/fournisseur_session.hpp"

#include <system_error>

#include "agent/coffre.hpp"
#include "agent/fournisseur_service.hpp"
#include "socle/fichiers.hpp"
#include "socle/json.hpp"
#include "socle/reglages.hpp"
#include "socle/http.hpp"
#include "socle/texte.hpp"

namespace velmora {

using ordered_json = velmora::json::Valeur;

namespace fs = std::filesystem;



fs::path chemin_session() { return fs::path(fichiers::dossier_personnel()) / ".velmora" / "cloud-session.json"; }

ordered_json lire_session() {
  const fs::path p = chemin_session();
  std::error_code ec;
  // The error-code form makes an inaccessible path read as no session instead of throwing.
  if (!fs::is_regular_file(p, ec)) return ordered_json::object();
  std::optional<std::string> contenu = fichiers::lire(p);
  if (!contenu || !texte::utf8_valide(*contenu)) return ordered_json::object();
  std::optional<ordered_json> v = json::parse(*contenu);
  if (!v || !v->is_object()) return ordered_json::object();
  return std::move(*v);
}

void _ecrire_meta(const ordered_json& objet) {
  const fs::path p = chemin_session();
  fs::create_directories(p.parent_path());
  std::error_code ec;
  if (!fichiers::ecrire_atomique(p, json::dumps(objet, ASCII), ec, {.mode = 0600, .prive = true}))
    throw fs::filesystem_error("écriture de la session cloud impossible", p, ec);
}

namespace {

// Range l'ancien jeton de `session` dans le coffre ; ne le retire de `session` qu'une fois le coffre en
// mesure de le rendre. Sortie : le jeton (blancs retirés), vide s'il n'y en avait pas.
std::string deplacer_ancien_jeton(ordered_json& session) {
  if (!session.contains("token")) return "";
  const std::string t = texte::trim(_texte_membre(session, "token"));
  if (!t.empty()) {
    coffre::enregistrer_jeton(t);
    // Reads the token back to prove the vault can return it. If it differs, `session` keeps its
    // token, and the caller's rewrite of the file preserves it.
    if (coffre::lire_jeton() != t) return t;
  }
  // Also reached for a blank token, which is removed without touching the vault.
  session.erase("token");
  return t;
}

}  // namespace

void ecrire_session(const ordered_json& payload) {
  ordered_json fichier = ordered_json::object();
  if (payload.is_object())
    for (const auto& [k, v] : payload.items())
      if (k != "token") fichier[k] = v;
  const std::string token = texte::trim(_texte_membre(payload, "token"));
  // The vault comes first: if it throws, the session file has not been rewritten. A payload
  // without a token leaves the vault's current one in place.
  if (!token.empty()) coffre::enregistrer_jeton(token);
  _ecrire_meta(fichier);
}

void oublier_session() {
  try {
    coffre::effacer_jeton();
  } catch (...) {
    // Les appelants vérifient ensuite qu'aucun jeton ne reste et le disent ; le fichier de session part quand même.
  }
  std::error_code ec;
  fs::remove(chemin_session(), ec);
}

bool _est_boucle_locale(std::string_view url) {
  const std::string h = http::hote_url(url);
  return h == "localhost" || h == "127.0.0.1" || h == "0.0.0.0" || h == "::1";
}

std::string url_cloud() {
  const std::string env = _sans_barres_finales(texte::trim(reglages::env("VELMORA_CLOUD_URL").value_or("")));
  // A loopback address given through the environment is used as is; the replacement below concerns
  // only the session file.
  if (!env.empty()) return env;
  ordered_json session = lire_session();
  const std::string api = _sans_barres_finales(texte::trim(_texte_membre(session, "api_url")));
  if (api.empty()) return URL_CLOUD_PUBLIC;
  if (!_est_boucle_locale(api)) return api;
  session["api_url"] = URL_CLOUD_PUBLIC;
  deplacer_ancien_jeton(session);
  _ecrire_meta(session);
  return URL_CLOUD_PUBLIC;
}

std::string jeton_cloud() {
  const std::string env = texte::trim(reglages::env("VELMORA_CLOUD_TOKEN").value_or(""));
  if (!env.empty()) return env;
  std::string t = coffre::lire_jeton();
  if (!t.empty()) return t;
  ordered_json session = lire_session();
  const std::string ancien = texte::trim(_texte_membre(session, "token"));
  if (ancien.empty()) return "";
  coffre::enregistrer_jeton(ancien);
  if (coffre::lire_jeton() == ancien) {
    // Reads the file again so that the rewrite starts from its present content and removes nothing
    // but the token.
    session = lire_session();
    session.erase("token");
    _ecrire_meta(session);
  }
  // Returned even when the vault could not give it back; the file then still holds it, and the
  // next call tries the move again.
  return ancien;
}

}  // namespace velmora
