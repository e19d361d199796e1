/*
 * Runs model conversations against the cloud service over HTTP and tracks the turn they belong to.
 * Both chat overloads lead to _discuter, which gets the token, builds the JSON body in pieces,
 * feeds the event stream to a reader and turns its result into one assistant message. The open
 * turn id is the state that ouvrir_tour, clore_tour and annuler_tour change under _mutex; each
 * chat copies it into its request. The mutex is released before a network call starts, so a slow
 * commit or abort does not hold up tour_ouvert.
 */
#include "agent/fournisseur_cloud.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "agent/fournisseur_schemas.hpp"
#include "agent/fournisseur_service.hpp"
#include "agent/fournisseur_session.hpp"
#include "agent/fournisseur_sse.hpp"
#include "socle/http.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"
#include "socle/tls.hpp"

namespace velmora {

using ordered_json = velmora::json::Valeur;

ordered_json _Message(std::string content, const std::optional<ordered_json>& tool_calls) {
  ordered_json m{{"role", "assistant"}, {"content", std::move(content)}};
  // An empty or non-array value leaves the key out altogether, so readers can take the presence of
  // tool_calls as meaning at least one call.
  if (tool_calls && tool_calls->is_array() && !tool_calls->empty()) m["tool_calls"] = *tool_calls;
  return m;
}

// --- Fournisseur cloud ---------------------------------------------------

double _delai_cloud_env() {
  const std::optional<std::string> v = reglages::env("VELMORA_CLOUD_TIMEOUT");
  if (!v || v->empty()) return 180.0;
  // An unset or empty variable gives the default, but one holding only blanks trims to nothing and
  // is rejected below.
  const std::string t = texte::trim(*v);
  // Forme décimale : signe, chiffres, point, exposant ; rien d'autre.
  bool chiffre = false, forme = !t.empty();
  // This filter exists because strtod alone also accepts "inf", "nan" and hexadecimal such as
  // "0x10".
  for (std::size_t i = 0; i < t.size() && forme; ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') chiffre = true;
    else if (!(c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) forme = false;
  }
  char* fin = nullptr;
  // The filter checks characters, not their order: "1-2" passes it, but strtod stops at the minus
  // sign and fin falls short of the end. "1e3" gives 1000, while "1e999" overflows to infinity and
  // is refused by isfinite.
  const double d = forme && chiffre ? std::strtod(t.c_str(), &fin) : NAN;
  if (!forme || !chiffre || fin != t.c_str() + t.size() || !std::isfinite(d) || d <= 0)
    throw ReglageInvalide("VELMORA_CLOUD_TIMEOUT doit être un nombre de secondes positif (valeur lue : « " + *v +
                          " »).");
  return d;
}

std::string _nouvel_uuid() {
  std::random_device rd;
  unsigned char o[16];
  for (int i = 0; i < 16; i += 4) {
    const unsigned v = rd();
    for (int j = 0; j < 4; ++j) o[i + j] = static_cast<unsigned char>(v >> (8 * j));
  }
  // Version and variant bits overwrite six random ones: 0xff becomes 0x4f in byte 6 and 0xbf in
  // byte 8, so the third group starts with 4 and the fourth with 8, 9, a or b.
  o[6] = static_cast<unsigned char>((o[6] & 0x0f) | 0x40);
  o[8] = static_cast<unsigned char>((o[8] & 0x3f) | 0x80);
  char s[37];
  std::snprintf(s, sizeof s, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", o[0], o[1],
                o[2], o[3], o[4], o[5], o[6], o[7], o[8], o[9], o[10], o[11], o[12], o[13], o[14], o[15]);
  return s;
}

namespace {
double delai_initial(const OptionsFournisseurCloud& o) {
  // The environment is read only when no positive delay is given, so an invalid variable cannot
  // make construction fail otherwise.
  if (o.timeout && *o.timeout > 0) return *o.timeout;
  return _delai_cloud_env();
}
}  // namespace

VelmoraCloudProvider::VelmoraCloudProvider(const OptionsFournisseurCloud& o)
    : base_url(_sans_barres_finales(o.base_url && !o.base_url->empty() ? *o.base_url : url_cloud())),
      timeout(delai_initial(o)),
      _token(o.token),
      _ca(o.ca) {}

std::string VelmoraCloudProvider::_jeton() const {
  // Resolved on each call instead of being kept at construction, so a later change in what
  // jeton_cloud returns reaches the next request.
  if (_token && !_token->empty()) return *_token;
  return jeton_cloud();
}

std::optional<std::string> VelmoraCloudProvider::tour_ouvert() const {
  std::lock_guard<std::mutex> g(_mutex);
  return _tour;
}

void VelmoraCloudProvider::_poster_commit(const std::string& tour) {
  const std::string token = _jeton();
  std::optional<CloudError> derniere;
  // Attempts follow one another without a pause and reuse the same token. HTTP errors and
  // CloudError are both retried; an exception of another type, such as ErreurDecodage, leaves at
  // once. Each pass that neither returns nor throws fills derniere, so it is set when the loop
  // ends.
  for (int essai = 0; essai < 3; ++essai) {
    try {
      ResultatCloud r = appel_cloud("POST", api::COMMIT, ordered_json{{"turn_id", tour}},
                                    {.token = token, .base_url = base_url, .timeout = 30, .ca = _ca});
      if (r.status < 400) return;
      derniere = _texte_erreur(r.status, r.payload);
    } catch (const CloudError& e) {
      derniere = e;
    }
  }
  throw *derniere;
}

std::string VelmoraCloudProvider::ouvrir_tour() {
  std::optional<std::string> ancien;
  std::string nouveau = _nouvel_uuid();
  {
    std::lock_guard<std::mutex> g(_mutex);
    ancien = _tour;
    // The new id is in place before the old turn is committed, so a chat started on another thread
    // meanwhile already carries the new one.
    _tour = nouveau;
  }
  if (ancien) {
    try {
      _poster_commit(*ancien);
    } catch (...) {
      // L'ancien tour est oublié, quoi qu'ait donné son commit.
    }
  }
  return nouveau;
}

void VelmoraCloudProvider::clore_tour() {
  const std::optional<std::string> tour = tour_ouvert();
  if (!tour) return;
  _poster_commit(*tour);
  std::lock_guard<std::mutex> g(_mutex);
  // The commit ran without the lock, so another thread may have opened a turn since. If A was
  // committed while B replaced it, the comparison fails and B stays open. A commit that throws
  // never gets here.
  if (_tour == tour) _tour.reset();
}

void VelmoraCloudProvider::annuler_tour(std::optional<std::string> turn_id) {
  try {
    const bool donne = turn_id && !turn_id->empty();
    std::optional<std::string> cible;
    {
      std::lock_guard<std::mutex> g(_mutex);
      // An empty id counts as absent. With A open, a call without an id aborts A and forgets it,
      // while a call with B sends the abort for B and leaves A open. The turn is forgotten before
      // the request, so a failed abort does not bring it back.
      cible = donne ? turn_id : _tour;
      if (_tour && (!donne || *turn_id == *_tour)) _tour.reset();
    }
    if (!cible) return;
    const std::string token = _jeton();
    (void)appel_cloud("POST", api::ABORT, ordered_json{{"turn_id", *cible}},
                      {.token = token, .base_url = base_url, .timeout = 15, .ca = _ca});
  } catch (...) {
    // L'annulation n'échoue jamais.
  }
}

ChatReply VelmoraCloudProvider::chat(const std::string& model, const ordered_json& messages,
                                     const std::optional<std::vector<OutilPtr>>& tools) {
  return _discuter(model, messages, {}, tools);
}

ChatReply VelmoraCloudProvider::chat(const std::string& model, const Historique& history,
                                     const std::optional<std::vector<OutilPtr>>& tools) {
  return _discuter(model, history.json(), history.identites(), tools);
}

ChatReply VelmoraCloudProvider::_discuter(const std::string& model, const ordered_json& messages,
                                          std::span<const std::uint64_t> identites,
                                          const std::optional<std::vector<OutilPtr>>& tools) {
  const std::string token = _jeton();
  if (token.empty())
    throw CloudError("Velmora Cloud demande une session. velmora login\nLe mode local reste disponible.",
                     "auth_required", 401);
  // One copy serves the whole request: a turn opened or closed after this point does not alter the
  // turn_id sent.
  const std::optional<std::string> tour = tour_ouvert();
  const std::shared_ptr<const ordered_json> schemas =
      tools && !tools->empty() ? schemas_outils(*tools) : nullptr;

  // Corps envoyé en morceaux (model, messages, stream, turn_id, tools) : les messages déjà écrits lors des
  // appels précédents ne sont ni réécrits ni recopiés.
  std::string tete = "{\"model\": ";
  json::dumps_dans(tete, model, ASCII);
  tete += ", \"messages\": ";
  std::string queue = ", \"stream\": true";
  if (tour) {
    queue += ", \"turn_id\": ";
    json::dumps_dans(queue, *tour, ASCII);
  }
  if (schemas && !schemas->empty()) {
    queue += ", \"tools\": ";
    json::dumps_dans(queue, *schemas, ASCII);
  }
  queue += "}";
  // The pieces are views, not copies: tete and queue must stay alive and unchanged until
  // flux_octets returns. Their order in the vector is their order in the body, hence queue is
  // pushed after the messages are written.
  std::vector<std::string_view> corps{tete};
  std::vector<json::MemoireElements::Texte> textes;
  _memoire_messages.ecrire(messages, identites, corps, textes);
  corps.push_back(queue);

  http::Requete r;
  r.methode = "POST";
  r.url = base_url + api::CHAT;
  _verifier_schema(r.url);
  r.entetes = {{"Authorization", "Bearer " + token},
               {"Content-Type", "application/json"},
               {"Accept", "text/event-stream"}};
  r.corps_morceaux = std::move(corps);
  r.delai_connexion = _en_ms(timeout);
  // This bounds the silence between two arrivals, not the total duration, so a long answer can
  // outlast timeout as long as data keeps coming.
  r.delai_inactivite = _en_ms(timeout);
  r.ca = _contexte_ssl(_ca).ca;
  r.verifier_tls = true;
  // A 3xx answer is therefore handled below as an error, and the bearer token is not carried to
  // another address.
  r.suivre_redirections = false;
  // Un corps d'erreur est gardé dans la réponse : borné comme les autres réponses du service.
  r.max_corps = MAX_REPONSE_CLOUD;

  // Le statut arrive avant le corps : un corps d'erreur est gardé entier, un flux est lu au fil de l'eau.
  LecteurSseCloud lecteur;
  long statut_recu = 0;
  std::string corps_erreur;
  r.sur_entetes = [&](long statut, const http::Entetes&) { statut_recu = statut; };
  http::Reponse rep = http::flux_octets(r, [&](std::string_view morceau) {
    if (statut_recu >= 200 && statut_recu < 300) lecteur.ajouter(morceau);
    else corps_erreur.append(morceau);
    return true;
  });
  const int statut = static_cast<int>(rep.statut ? rep.statut : statut_recu);
  // No status at all means the service never answered, which is reported differently from a stream
  // cut after its headers.
  if (!rep.ok() && statut == 0) throw _injoignable(rep.cause, _nom_echec(rep.echec));
  // Tested before rep.ok(), so an HTTP error whose body was cut short is still reported by its
  // status. An undecodable body becomes an empty object.
  if (statut < 200 || statut >= 300) {
    std::optional<ordered_json> charge = _decoder_corps(texte::reparer(corps_erreur.empty() ? rep.corps : corps_erreur));
    if (!charge) charge = ordered_json::object();
    throw _texte_erreur(statut, charge);
  }
  // The status was a success but the stream broke: text already received is dropped, not returned
  // as a partial reply.
  if (!rep.ok()) throw ErreurFlux("lecture du flux Velmora Cloud interrompue : " + texte::trim(rep.cause));

  ResultatSse res = lecteur.terminer();
  const bool final_present = res.final && !res.final->empty();
  // A non-empty final event outweighs an error event. The status passed is 0 because the HTTP
  // exchange itself succeeded.
  if (res.erreur && !res.erreur->empty() && !final_present) {
    const ordered_json& e = *res.erreur;
    const std::string message = _texte_membre(e, "message");
    const std::string code = _texte_membre(e, "error");
    throw CloudError(message.empty() ? "Erreur Cloud" : message, code.empty() ? "cloud_error" : code, 0);
  }
  ordered_json final_message = ordered_json::object();
  if (final_present && res.final->contains("message") && (*res.final)["message"].is_object())
    final_message = (*res.final)["message"];
  std::string content = _texte_membre(final_message, "content");
  // The final message takes precedence; the text gathered from the stream serves only when its
  // content is empty. Tool calls follow the same rule.
  if (content.empty()) content = std::move(res.texte);
  std::optional<ordered_json> appels;
  if (final_message.contains("tool_calls") && final_message["tool_calls"].is_array() &&
      !final_message["tool_calls"].empty())
    appels = final_message["tool_calls"];
  else if (!res.tool_calls.empty())
    appels = std::move(res.tool_calls);
  ChatReply reponse;
  reponse.message = _Message(std::move(content), appels);
  return reponse;
}

ordered_json VelmoraCloudProvider::list() {
  const ordered_json vide{{"models", ordered_json::array()}};
  const std::string token = _jeton();
  ResultatCloud r;
  try {
    // Without a token the public list is requested, so models can be listed before login.
    r = appel_cloud("GET", token.empty() ? api::MODELES_PUBLICS : api::MODELES, std::nullopt,
                    {.token = token, .base_url = base_url, .timeout = 8, .ca = _ca});
  } catch (const CloudError&) {
    return vide;
  } catch (const ErreurDecodage&) {
    return vide;
  }
  if (r.status >= 400 || !r.payload || !r.payload->is_object()) return vide;
  const ordered_json& modeles = (*r.payload).contains("models") ? (*r.payload)["models"] : ordered_json();
  ordered_json sortie = vide;
  if (!modeles.is_array()) return sortie;
  // Entries are brought to one shape: "a" and {"id": "a"} both give {"model": "a"}. When both keys
  // are filled, model wins over id; entries with no usable name are skipped.
  for (const ordered_json& e : modeles) {
    if (e.is_string()) {
      sortie["models"].push_back({{"model", e}});
    } else if (e.is_object()) {
      std::string nom = _texte_membre(e, "model");
      if (nom.empty()) nom = _texte_membre(e, "id");
      if (!nom.empty()) sortie["models"].push_back({{"model", nom}});
    }
  }
  return sortie;
}

ProviderPtr client_cloud() { return std::make_shared<VelmoraCloudProvider>(); }

}  // namespace velmora
