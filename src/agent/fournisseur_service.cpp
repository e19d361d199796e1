/*
 * Sends one JSON request to the cloud service and turns the outcome into a status with a decoded
 * body, or into an exception. `appel_cloud` settles the base URL, checks its scheme, builds the
 * headers and body, then sorts transport failures from HTTP replies. An HTTP error status is
 * returned rather than thrown; the caller can pass its status and payload to `_texte_erreur` or
 * `message_erreur_compte` to obtain a message. No state is kept here between calls.
 */
#include "agent/fournisseur_service.hpp"

#include <cmath>

#include "agent/fournisseur_session.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"
#include "socle/tls.hpp"

namespace velmora {

using ordered_json = velmora::json::Valeur;

CloudError _texte_erreur(int status, const std::optional<ordered_json>& payload) {
  ordered_json source = payload && payload->is_object() ? *payload : ordered_json::object();
  // The explicit copy matters: `detail` lives inside `source`, which is being overwritten. From
  // here on, message and code are both read from `detail` alone.
  if (source.contains("detail") && source["detail"].is_object()) source = ordered_json(source["detail"]);
  const std::string message = source.contains("message") && reglages::vrai(source["message"])
                                  ? texte::texte_de(source["message"])
                                  : "Erreur Cloud (" + std::to_string(status) + ")";
  const std::string code =
      source.contains("error") && reglages::vrai(source["error"]) ? texte::texte_de(source["error"]) : "cloud_error";
  return CloudError(message, code, status);
}

CloudError _injoignable(std::string_view raison, std::string_view type_echec) {
  std::string r = texte::trim(raison);
  if (r.empty()) r = std::string(type_echec);
  return CloudError("Velmora Cloud est injoignable (" + r + "). Le mode local reste disponible.",
                    "cloud_unreachable", 0);
}

std::string _sans_barres_finales(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Rounds to the nearest millisecond instead of truncating: 0.0018 s gives 2 ms, and the default 30
// s gives 30000.
std::chrono::milliseconds _en_ms(double secondes) {
  return std::chrono::milliseconds(static_cast<long long>(std::llround(secondes * 1000.0)));
}

std::string _nom_echec(http::Echec e) {
  switch (e) {
    case http::Echec::connexion: return "ConnectionError";
    case http::Echec::delai: return "TimeoutError";
    case http::Echec::tls: return "SSLError";
    default: return "URLError";
  }
}

void _verifier_schema(const std::string& url) {
  const std::string bas = texte::minuscules(url);
  if (!bas.starts_with("https://") && !bas.starts_with("http://"))
    throw ReglageInvalide("URL du service cloud inutilisable : « " + url + " » (schéma http:// ou https:// attendu).");
}

std::optional<ordered_json> _decoder_corps(const std::string& texte_corps) {
  if (texte_corps.empty()) return std::nullopt;
  std::optional<ordered_json> v = json::parse(texte_corps);
  // Non-JSON text is wrapped as a message, so the error readers can show it like one sent by the
  // service.
  if (!v) return ordered_json{{"message", texte::debut(texte_corps, 500)}};
  if (v->is_null()) return std::nullopt;
  return v;
}

std::string _texte_membre(const ordered_json& o, const char* cle) {
  if (!o.is_object() || !o.contains(cle) || !reglages::vrai(o[cle])) return "";
  return texte::texte_de(o[cle]);
}

ResultatCloud appel_cloud(std::string_view method, std::string_view path, const std::optional<ordered_json>& body,
                          const OptionsCloud& o) {
  const std::string base = _sans_barres_finales(o.base_url && !o.base_url->empty() ? *o.base_url : url_cloud());
  http::Requete r;
  r.methode = std::string(method);
  r.url = base + std::string(path);
  _verifier_schema(r.url);
  r.entetes = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  if (o.token && !o.token->empty()) r.entetes.emplace_back("Authorization", "Bearer " + *o.token);
  if (body) r.corps = json::dumps(*body, ASCII);
  r.delai_connexion = _en_ms(o.timeout);
  r.delai_inactivite = _en_ms(o.timeout);
  r.ca = _contexte_ssl(o.ca).ca;
  r.verifier_tls = true;
  r.suivre_redirections = false;
  r.max_corps = MAX_REPONSE_CLOUD;
  http::Reponse rep = http::appeler(r);
  // Tested ahead of the general failure so that an oversized body gets its own message and not the
  // one about an unreachable service.
  if (rep.echec == http::Echec::trop_gros) throw CloudError(REPONSE_CLOUD_TROP_GROSSE);
  if (!rep.ok()) throw _injoignable(rep.cause, _nom_echec(rep.echec));
  ResultatCloud res;
  res.status = static_cast<int>(rep.statut);
  std::string texte_corps;
  // A success body must be valid UTF-8, since its data will be used; an error body is repaired
  // instead, so that its status and message still reach the caller.
  if (res.status >= 200 && res.status < 300) {
    if (!texte::utf8_valide(rep.corps))
      throw ErreurDecodage("réponse du service cloud illisible : le corps n'est pas de l'UTF-8 valide");
    texte_corps = std::move(rep.corps);
  } else {
    texte_corps = texte::reparer(rep.corps);
  }
  res.payload = _decoder_corps(texte_corps);
  // Parsed again because the payload cannot tell the two cases apart: plain text "oops" and the
  // JSON {"message": "oops"} decode to the same object. An empty body counts as JSON.
  res.corps_json = texte_corps.empty() || json::parse(texte_corps).has_value();
  return res;
}

// Unlike `_texte_erreur`, falls back to the top-level message when `detail` has none: {"detail":
// {}, "message": "x"} gives "x" here, but the generic "Erreur Cloud (N)" there.
std::string message_erreur_compte(int status, const std::optional<ordered_json>& payload) {
  if (payload && payload->is_object()) {
    const ordered_json& p = *payload;
    if (p.contains("detail") && p["detail"].is_object() && p["detail"].contains("message") &&
        reglages::vrai(p["detail"]["message"]))
      return texte::texte_de(p["detail"]["message"]);
    if (p.contains("message") && reglages::vrai(p["message"])) return texte::texte_de(p["message"]);
  }
  return "Erreur Cloud (" + std::to_string(status) + ")";
}

}  // namespace velmora
