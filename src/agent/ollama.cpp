/*
 * Sends chat and model-list requests to an Ollama server and turns the answers into JSON objects
 * with a predictable shape. The host is normalised once, at construction, into a base to which
 * each request adds its path. Both kinds of request go through _appeler, which maps transport
 * failures and closure to ErreurConnexion, and bad statuses or unusable bodies to ErreurReponse.
 * The closed flag is shared between threads: close sets it, and requests consult it before, during
 * and after the transfer. Once set, it is never cleared.
 */
#include "agent/ollama.hpp"

#include <algorithm>
#include <cctype>

#include "socle/http.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora::ollama {

using ordered_json = velmora::json::Valeur;

// The base class is initialised first, so the message is built from e before e is moved into
// error.
ErreurReponse::ErreurReponse(std::string e, int s)
    : std::runtime_error(e + " (status code: " + std::to_string(s) + ")"), error(std::move(e)), status_code(s) {}

// Peels the string from the outside in: scheme, path, user part, then port. "Hote:8080/api/"
// becomes scheme http, host hote, port 8080 and path api, with no trailing slash.
std::string normaliser_hote(std::string_view host) {
  std::string h = texte::trim(host);
  std::string schema = "http";
  int port = 11434;
  std::string reste = h;
  if (const auto p = h.find("://"); p != std::string::npos && p + 3 < h.size()) {
    schema = h.substr(0, p);
    reste = h.substr(p + 3);
    if (schema == "http") port = 80;
    else if (schema == "https") port = 443;
  }
  std::string chemin;
  if (const auto p = reste.find('/'); p != std::string::npos) {
    chemin = texte::trim_jeu(reste.substr(p), "/");
    reste = reste.substr(0, p);
  }
  // Anything up to the last @ is dropped and does not reach the base.
  if (const auto p = reste.rfind('@'); p != std::string::npos) reste = reste.substr(p + 1);
  std::string nom = reste;
  std::string suite;  // « :port » éventuel
  // A bracketed IPv6 address contains colons of its own, so only what follows the closing bracket
  // can be a port.
  if (!reste.empty() && reste[0] == '[') {
    const auto f = reste.find(']');
    if (f != std::string::npos) {
      nom = reste.substr(0, f + 1);
      suite = reste.substr(f + 1);
    }
  } else if (const auto p = reste.rfind(':'); p != std::string::npos && reste.find(':') == p) {
    // Reached only with a single colon; several colons mean a bare IPv6 address, which stays whole
    // and gets its brackets below.
    nom = reste.substr(0, p);
    suite = reste.substr(p);
  }
  // At most five digits are accepted, which keeps stoi within int. Any other suffix leaves the
  // port chosen from the scheme.
  if (suite.size() > 1 && suite[0] == ':' && suite.size() <= 6 &&
      std::all_of(suite.begin() + 1, suite.end(), [](unsigned char c) { return std::isdigit(c); }))
    port = std::stoi(suite.substr(1));
  // ":8080" leaves an empty name, so it means the local machine on port 8080.
  if (nom.empty()) nom = "127.0.0.1";
  // Une adresse IPv6 nue prend ses crochets.
  if (nom.find(':') != std::string::npos && nom[0] != '[') nom = "[" + nom + "]";
  std::string base = schema + "://" + texte::minuscules(nom) + ":" + std::to_string(port);
  if (!chemin.empty()) base += "/" + chemin;
  return base;
}

Client::Client(std::string_view host) : _base(normaliser_hote(host)) {}

void Client::close() { _ferme = true; }

ordered_json Client::_appeler(const char* methode, const char* chemin, std::vector<std::string_view> corps) const {
  if (_ferme) throw ErreurConnexion("Connection to Ollama closed by the client.");
  http::Requete r;
  r.methode = methode;
  r.url = _base + chemin;
  r.entetes = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  // The request watches the flag itself, which is how close, called from another thread,
  // interrupts a running transfer.
  r.annulation = &_ferme;
  r.corps_morceaux = std::move(corps);
  http::Reponse rep = http::appeler(r);
  // The flag is read again because close may arrive just as the transfer ends; closure then wins
  // over an answer already received.
  if (rep.echec == http::Echec::annule || _ferme)
    throw ErreurConnexion("Connection to Ollama closed by the client.");
  if (!rep.ok()) {
    // Status 0 means that no HTTP status was obtained, so the failure is reported as a connection
    // that was never made rather than one that broke.
    if (rep.statut == 0)
      throw ErreurConnexion("Failed to connect to Ollama (" + texte::trim(rep.cause) +
                            "). Please check that Ollama is downloaded, running and accessible. "
                            "https://ollama.com/download");
    throw ErreurConnexion("Connection to Ollama broken: " + texte::trim(rep.cause));
  }
  const int statut = static_cast<int>(rep.statut);
  std::optional<ordered_json> v = json::parse(rep.corps);
  // The status is judged before the JSON, so an error page that is not JSON is still reported,
  // with its raw body as the text.
  if (statut < 200 || statut >= 300) {
    std::string texte_erreur = rep.corps;
    if (v && v->is_object() && v->contains("error")) texte_erreur = texte::texte_de((*v)["error"]);
    throw ErreurReponse(texte::reparer(texte_erreur), statut);
  }
  if (!v || !v->is_object()) throw ErreurReponse("invalid JSON answer from Ollama", statut);
  return std::move(*v);
}

ordered_json Client::chat(const std::string& model, const ordered_json& messages,
                          const std::optional<ordered_json>& tools, std::span<const std::uint64_t> identites) const {
  return chat(model, messages, tools ? &*tools : nullptr, identites);
}

ordered_json Client::chat(const std::string& model, const ordered_json& messages, const ordered_json* tools,
                          std::span<const std::uint64_t> identites) const {
  // Le corps part en morceaux : les messages déjà écrits lors des appels précédents ne sont ni réécrits
  // ni recopiés.
  std::string tete = "{\"model\": ";
  json::dumps_dans(tete, model);
  tete += ", \"messages\": ";
  std::string queue;
  if (tools) {
    queue += ", \"tools\": ";
    json::dumps_dans(queue, *tools);
  }
  queue += ", \"stream\": false}";
  // corps holds views, not copies: tete must not change from here on, and tete, queue and textes
  // must live until _appeler returns.
  std::vector<std::string_view> corps{tete};
  std::vector<json::MemoireElements::Texte> textes;
  _memoire_messages.ecrire(messages, identites, corps, textes);
  corps.push_back(queue);
  ordered_json reponse = _appeler("POST", "/api/chat", std::move(corps));
  // Le message rendu garde au moins `role` et `content`.
  ordered_json& m = reponse["message"];
  // A missing message was just created as null by operator[], so it ends up as {"role":
  // "assistant", "content": ""}.
  if (!m.is_object()) m = ordered_json::object();
  if (!m.contains("role")) m["role"] = "assistant";
  if (!m.contains("content") || m["content"].is_null()) m["content"] = "";
  return reponse;
}

ordered_json Client::list() const {
  ordered_json reponse = _appeler("GET", "/api/tags", {});
  // Callers can iterate over "models" without checking it, even if the server left it out or sent
  // null.
  if (!reponse.contains("models") || !reponse["models"].is_array()) reponse["models"] = ordered_json::array();
  return reponse;
}

}  // namespace velmora::ollama
