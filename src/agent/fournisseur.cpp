/*
 * Gives the agent two interchangeable chat back ends, a local Ollama client and a cloud service
 * reached over HTTP, which both answer with a ChatReply. Tool descriptions are first turned into
 * JSON schemas; a cloud call then resolves its token, sends the body in pieces and feeds the
 * response bytes to an event-stream reader whose text, tool calls and final object become the
 * reply message. A turn identifier, guarded by a mutex, is opened before the chats that carry it,
 * then committed or aborted by separate requests. The session file keeps the account metadata,
 * while an old token found there is moved to the keystore and erased from the file only once the
 * keystore gives it back.
 */
#include "agent/fournisseur.hpp"

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <system_error>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "agent/coffre.hpp"
#include "agent/ollama.hpp"
#include "socle/fichiers.hpp"
#include "socle/http.hpp"
#include "socle/json.hpp"
#include "socle/processus.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// `substr` stops at the end of `s`, so a text shorter than the prefix simply compares unequal.
bool commence_par(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string sans_barres_finales(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Rounds to the nearest millisecond: 1.5 gives 1500, while 0.0004 gives 0.
std::chrono::milliseconds en_ms(double secondes) {
  return std::chrono::milliseconds(static_cast<long long>(std::llround(secondes * 1000.0)));
}

const json::Options ASCII{.ensure_ascii = true};

// --- Documentation d'une fonction outil --------------------------------------

struct DocAnalysee {
  std::string description;
  // Keyed by parameter name; the continuation lines of a description are already joined to it with
  // spaces.
  std::map<std::string, std::string> parametres;
};

// Sépare une ligne de paramètre à la première « (…) » ou au premier « : » : nom avant, description après.
std::pair<std::string, std::string> ligne_parametre(const std::string& ligne) {
  // Scans from the left so that whichever separator comes first decides. "path (str): the file"
  // splits at the parenthesis into "path" and "the file"; "path: a file (optional)" splits at the
  // colon and keeps its parenthesis in the description.
  for (std::size_t i = 0; i < ligne.size(); ++i) {
    if (ligne[i] == '(') {
      const auto f = ligne.find(')', i + 1);
      // A parenthesis that is never closed is passed over, so a later colon can still split the
      // line.
      if (f == std::string::npos) continue;
      const std::string nom = texte::trim(std::string_view(ligne).substr(0, i));
      const std::string entre = ligne.substr(i + 1, f - i - 1);
      std::string suite = ligne.substr(f + 1);
      if (!entre.empty()) {
        const auto c = suite.find(':');
        // Drops what stands between the closing parenthesis and the colon, with the colon itself.
        // Without a colon, all the text after the parenthesis is the description.
        if (c != std::string::npos) suite = suite.substr(c + 1);
      }
      return {nom, texte::trim(suite)};
    }
    if (ligne[i] == ':') return {texte::trim(std::string_view(ligne).substr(0, i)), texte::trim(ligne.substr(i + 1))};
  }
  // Reached only when the line has neither a closed parenthesis nor a colon: the whole line is
  // then the name.
  return {texte::trim(ligne), ""};
}

// Works in two passes: the first sorts the lines into summary, arguments and ignored sections, the
// second groups the argument lines by parameter. Text before the first section heading is the
// description.
DocAnalysee analyser_documentation(std::string_view doc) {
  std::string resume, args;
  enum { RESUME, ARGS, AUTRE } section = RESUME;
  for (const std::string& l : texte::lignes(doc)) {
    // Headings are compared in lower case and without indentation, so "  Args:" and "ARGS:" both
    // open the section. Text on the same line as the heading is not kept.
    const std::string bas = texte::minuscules(texte::trim(l));
    if (commence_par(bas, "args:")) {
      section = ARGS;
    } else if (commence_par(bas, "returns:") || commence_par(bas, "yields:") || commence_par(bas, "raises:")) {
      section = AUTRE;
    } else if (section == RESUME) {
      // The line break is put back after each trimmed line, so paragraph breaks inside the summary
      // survive.
      resume += texte::trim(l) + "\n";
    } else if (section == ARGS) {
      args += texte::trim(l) + "\n";
    }
  }
  DocAnalysee d;
  d.description = texte::trim(resume);
  std::string dernier;
  bool a_dernier = false;
  for (const std::string& brute : texte::lignes(args)) {
    const std::string l = texte::trim(brute);
    // A colon is what marks a new parameter, so a continuation line must not contain one or it
    // becomes an entry of its own.
    if (l.find(':') != std::string::npos) {
      auto [nom, desc] = ligne_parametre(l);
      // A name documented twice keeps its last description.
      d.parametres[nom] = desc;
      dernier = nom;
      // Until a first parameter has been seen, lines without a colon have nothing to attach to and
      // are dropped.
      a_dernier = true;
    } else if (a_dernier && !l.empty()) {
      d.parametres[dernier] += " " + l;
    }
  }
  for (auto& [nom, desc] : d.parametres) desc = texte::trim(desc);
  return d;
}

// Découpe une annotation au niveau supérieur (hors crochets) sur `sep`.
std::vector<std::string> decouper_annotation(std::string_view a, char sep) {
  // With ',' as separator, "dict[str, int], None" gives "dict[str, int]" and "None": the inner
  // comma is at depth 1 and stays in its piece.
  std::vector<std::string> parts;
  int profondeur = 0;
  std::string cur;
  for (char c : a) {
    if (c == '[') ++profondeur;
    if (c == ']') --profondeur;
    if (c == sep && profondeur == 0) {
      parts.push_back(texte::trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last piece has no separator after it and is pushed here, so the result has at least one
  // element; an empty annotation gives one empty piece.
  parts.push_back(texte::trim(cur));
  return parts;
}

// Types JSON d'une annotation (« str », « int | None », « Optional[list[str]] »…), sans doublon ;
// `nullable` dit si l'annotation admet l'absence.
void types_json(std::string_view annotation, std::vector<std::string>& types, bool& nullable) {
  // Each alternative is resolved alone, and wrappers are opened by recursion on the same `types`
  // and `nullable`. "Optional[list[str]] | int" gives "array" then "integer", with `nullable`
  // true.
  for (const std::string& membre : decouper_annotation(annotation, '|')) {
    const auto crochet = membre.find('[');
    // Without a bracket, `crochet` is npos and `substr` keeps the whole text.
    const std::string base = texte::trim(std::string_view(membre).substr(0, crochet));
    // Searching the closing bracket from the end matches the outermost pair: "Optional[list[str]]"
    // yields "list[str]".
    const std::string interieur =
        crochet == std::string::npos ? "" : membre.substr(crochet + 1, membre.rfind(']') - crochet - 1);
    if (base == "Optional") {
      nullable = true;
      types_json(interieur, types, nullable);
      continue;
    }
    if (base == "Union") {
      // The members of a Union are separated by commas, and each may itself be nested or None.
      for (const std::string& m : decouper_annotation(interieur, ',')) types_json(m, types, nullable);
      continue;
    }
    if (base == "None" || base == "NoneType") {
      nullable = true;
      continue;
    }
    static const std::map<std::string, std::string, std::less<>> table = {
        {"str", "string"},   {"int", "integer"}, {"bool", "boolean"}, {"float", "number"},
        {"list", "array"},   {"List", "array"},  {"tuple", "array"},  {"Tuple", "array"},
        {"set", "array"},    {"Sequence", "array"}, {"dict", "object"}, {"Dict", "object"},
        {"Mapping", "object"},
    };
    auto it = table.find(base);
    // A name missing from the table, the empty one included, becomes "string", so an unknown
    // annotation still gives a type.
    const std::string t = it == table.end() ? "string" : it->second;
    // Several annotations share one JSON type: "list | tuple" adds "array" only once.
    if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(t);
  }
}

}  // namespace

// --- Schémas d'outils ----------------------------------------------------

ordered_json convert_function_to_tool(const Outil& f) {
  // The parameter list of the tool decides which properties exist; its documentation only supplies
  // their descriptions.
  const DocAnalysee doc = analyser_documentation(f.documentation);
  ordered_json requis = ordered_json::array();
  ordered_json proprietes = ordered_json::object();
  for (const Parametre& p : f.parametres) {
    std::vector<std::string> types;
    bool nullable = false;
    types_json(p.type, types, nullable);
    // Happens for an annotation that holds nothing but None, which sets `nullable` and adds no
    // type.
    if (types.empty()) types.push_back("string");
    // A parameter is required only if it has neither a default value nor a type that admits
    // absence: "int | None" without a default stays optional.
    if (!p.defaut && !nullable) requis.push_back(p.nom);
    auto d = doc.parametres.find(p.nom);
    // A non-empty description from the documentation wins over the one carried by the parameter
    // itself.
    std::string description = d != doc.parametres.end() && !d->second.empty() ? d->second : p.description;
    // Several types are joined into one text, such as "integer, string", and not into a JSON
    // array.
    proprietes[p.nom] = ordered_json{{"type", texte::joindre(types, ", ")}, {"description", description}};
  }
  ordered_json parametres = ordered_json::object();
  parametres["type"] = "object";
  // `required` is left out when it would be empty.
  if (!requis.empty()) parametres["required"] = std::move(requis);
  parametres["properties"] = std::move(proprietes);
  return ordered_json{{"type", "function"},
                      {"function", {{"name", f.nom}, {"description", doc.description}, {"parameters", parametres}}}};
}

std::optional<ordered_json> _outils_pour_json(const std::optional<std::vector<OutilPtr>>& tools) {
  // An absent list and an empty list both give no value here; the callers that must tell them
  // apart test `tools` beforehand.
  if (!tools || tools->empty()) return std::nullopt;
  ordered_json liste = ordered_json::array();
  for (const OutilPtr& t : *tools) {
    if (!t) throw CloudError("Outil Cloud non sérialisable.", "invalid_tools", 0);
    ordered_json schema;
    if (t->schema_mcp) {
      // A schema that is not an object, or is an empty one, is replaced by an object type without
      // properties, so `parameters` is a usable object in each case.
      ordered_json parametres = t->schema_mcp->is_object() && !t->schema_mcp->empty()
                                    ? *t->schema_mcp
                                    : ordered_json{{"type", "object"}, {"properties", ordered_json::object()}};
      std::string description;
      // The description is taken from the first source that is not blank: the one supplied with
      // the schema, then the first paragraph of the documentation, then the name of the tool.
      if (t->description_mcp && t->description_mcp->is_string() &&
          !texte::est_blanc_seul(t->description_mcp->get_ref<const std::string&>())) {
        description = t->description_mcp->get<std::string>();
      } else if (const std::string doc = texte::trim(t->documentation); !doc.empty()) {
        // Without a blank line, `find` returns npos and the whole documentation is kept.
        description = doc.substr(0, doc.find("\n\n"));
      } else {
        description = t->nom;
      }
      schema = ordered_json{{"type", "function"},
                            {"function",
                             {{"name", t->nom}, {"description", texte::trim(description)}, {"parameters", parametres}}}};
    } else {
      schema = convert_function_to_tool(*t);
    }
    // Applied to both kinds of schema. The reference lets the rename below change the schema in
    // place.
    ordered_json& p = schema["function"]["parameters"];
    if (p.is_object() && p.contains("defs")) {
      // The value is moved out before its key is erased, then stored under the new key; erasing
      // first would lose the definitions.
      ordered_json defs = std::move(p["defs"]);
      p.erase("defs");
      p["$defs"] = std::move(defs);
    }
    liste.push_back(std::move(schema));
  }
  return liste;
}

// --- Fournisseur local ---------------------------------------------------

OllamaLocalProvider::OllamaLocalProvider(std::string_view host, std::shared_ptr<ollama::Client> client)
    : _client(client ? std::move(client) : std::make_shared<ollama::Client>(host)) {}

ChatReply OllamaLocalProvider::chat(const std::string& model, const ordered_json& messages,
                                    const std::optional<std::vector<OutilPtr>>& tools) {
  std::optional<ordered_json> schemas;
  // An empty list is sent as an empty array, while absent tools send none. Testing for emptiness
  // first also guarantees that the dereferenced result holds a value.
  if (tools) schemas = tools->empty() ? ordered_json::array() : *_outils_pour_json(tools);
  ordered_json reponse = _client->chat(model, messages, schemas);
  ChatReply r;
  // `reponse` is not const, so an answer object without `message` yields a null message instead of
  // an error.
  r.message = std::move(reponse["message"]);
  return r;
}

ChatReply OllamaLocalProvider::chat(const std::string& model, const Historique& history,
                                    const std::optional<std::vector<OutilPtr>>& tools) {
  std::optional<ordered_json> schemas;
  if (tools) schemas = tools->empty() ? ordered_json::array() : *_outils_pour_json(tools);
  // Same call as the other overload, with the identities of the history's messages passed along
  // with their JSON.
  ordered_json reponse = _client->chat(model, history.json(), schemas, history.identites());
  ChatReply r;
  r.message = std::move(reponse["message"]);
  return r;
}

ordered_json OllamaLocalProvider::list() { return _client->list(); }

void OllamaLocalProvider::close() { _client->close(); }

// A null `client` is accepted: the constructor then creates one for `host`.
ProviderPtr client_local(std::string_view host, std::shared_ptr<ollama::Client> client) {
  return std::make_shared<OllamaLocalProvider>(host, std::move(client));
}

// --- Appel au service cloud ----------------------------------------------

CloudError _texte_erreur(int status, const std::optional<ordered_json>& payload) {
  // A payload that is absent or not an object is treated as an empty object, which leads to the
  // default message and code.
  ordered_json source = payload && payload->is_object() ? *payload : ordered_json::object();
  // A nested `detail` object replaces the whole source. For status 402, {"detail": {"message":
  // "m", "error": "e"}} gives message "m" and code "e". The explicit copy is made first because
  // the value lives inside the object being overwritten.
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
  // A blank reason falls back to the name of the failure type, so the parentheses in the message
  // are not left empty.
  if (r.empty()) r = std::string(type_echec);
  // Status 0 tells callers that no HTTP answer was received.
  return CloudError("Velmora Cloud est injoignable (" + r + "). Le mode local reste disponible.",
                    "cloud_unreachable", 0);
}

namespace {

// Vrai quand `chemin` est un fichier PEM qui contient au moins un certificat.
bool paquet_utilisable(const fs::path& chemin) {
  std::optional<std::string> pem = fichiers::lire(chemin);
  if (!pem || pem->empty()) return false;
  // The memory BIO reads the bytes of `pem` without copying them, so `pem` must outlive it.
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (!bio) return false;
  // Only the first certificate is read; it is enough to show that the file holds one.
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  const bool ok = cert != nullptr;
  // `X509_free` accepts null, so success and failure share the same release path.
  X509_free(cert);
  BIO_free(bio);
  return ok;
}

std::string nom_echec(http::Echec e) {
  switch (e) {
    case http::Echec::connexion: return "ConnectionError";
    case http::Echec::delai: return "TimeoutError";
    case http::Echec::tls: return "SSLError";
    default: return "URLError";
  }
}

// Refuse une URL sans schéma http(s), que le client HTTPS ne sait pas adresser.
void verifier_schema(const std::string& url) {
  const std::string bas = texte::minuscules(url);
  if (!commence_par(bas, "https://") && !commence_par(bas, "http://"))
    throw ReglageInvalide("URL du service cloud inutilisable : « " + url + " » (schéma http:// ou https:// attendu).");
}

// An empty body and a JSON `null` both count as no payload; other valid JSON is returned as it is.
std::optional<ordered_json> decoder_corps(const std::string& texte_corps) {
  if (texte_corps.empty()) return std::nullopt;
  std::optional<ordered_json> v = json::parse(texte_corps);
  // Text that is not JSON, such as a plain error page, is wrapped as a `message` limited to its
  // beginning, so the error functions can show it like a structured answer.
  if (!v) return ordered_json{{"message", texte::debut(texte_corps, 500)}};
  if (v->is_null()) return std::nullopt;
  return v;
}

}  // namespace

ContexteTls _contexte_ssl(const std::optional<std::string>& paquet) {
  if (paquet) {
    if (paquet_utilisable(*paquet)) return ContexteTls{*paquet};
    // A bundle named explicitly but unusable leads to the default context; the files beside the
    // executable are not tried in its place.
    return ContexteTls{};
  }
  const fs::path exe = processus::chemin_executable();
  if (!exe.empty()) {
    // Looks next to the executable first, then in the sibling "Resources" directory, as in a macOS
    // application where "MacOS" and "Resources" share a parent. The first file with a readable
    // certificate wins.
    for (const fs::path& p : {exe.parent_path() / "cacert.pem", exe.parent_path().parent_path() / "Resources" / "cacert.pem"})
      if (paquet_utilisable(p)) return ContexteTls{p.string()};
  }
  return ContexteTls{};
}

// Throws when the request gets no complete answer or when a success body is not valid UTF-8. An
// HTTP error status is returned like a success, so each caller must check `status`.
ResultatCloud appel_cloud(std::string_view method, std::string_view path, const std::optional<ordered_json>& body,
                          const OptionsCloud& o) {
  const std::string base = sans_barres_finales(o.base_url && !o.base_url->empty() ? *o.base_url : url_cloud());
  http::Requete r;
  r.methode = std::string(method);
  r.url = base + std::string(path);
  verifier_schema(r.url);
  r.entetes = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  if (o.token && !o.token->empty()) r.entetes.emplace_back("Authorization", "Bearer " + *o.token);
  if (body) r.corps = json::dumps(*body, ASCII);
  // The same value bounds the connection and each silence between bytes; the total duration of the
  // call is not limited by it.
  r.delai_connexion = en_ms(o.timeout);
  r.delai_inactivite = en_ms(o.timeout);
  r.ca = _contexte_ssl(o.ca).ca;
  r.verifier_tls = true;
  // A redirection comes back as its 3xx status, and the bearer token is not carried to another
  // address.
  r.suivre_redirections = false;
  http::Reponse rep = http::appeler(r);
  if (!rep.ok()) throw _injoignable(rep.message, nom_echec(rep.echec));
  ResultatCloud res;
  res.status = static_cast<int>(rep.statut);
  std::string texte_corps;
  // A success body must be exact because its data is used, so invalid UTF-8 is refused. An error
  // body mostly serves a message, so it is repaired and its status still reaches the caller.
  if (res.status >= 200 && res.status < 300) {
    if (!texte::utf8_valide(rep.corps))
      throw ErreurDecodage("réponse du service cloud illisible : le corps n'est pas de l'UTF-8 valide");
    texte_corps = std::move(rep.corps);
  } else {
    texte_corps = texte::reparer(rep.corps);
  }
  res.payload = decoder_corps(texte_corps);
  // Needed beside `payload`, because text that is not JSON has been wrapped into an object there
  // and can no longer be recognised. An empty body counts as true.
  res.corps_json = texte_corps.empty() || json::parse(texte_corps).has_value();
  return res;
}

// Differs from `_texte_erreur` in its fallback: when `detail` has no usable message, the outer
// `message` is still tried. {"detail": {}, "message": "m"} gives "m" here and the default text
// there.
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

// --- Session, URL de base et jeton ---------------------------------------

fs::path chemin_session() { return fs::path(fichiers::dossier_personnel()) / ".velmora" / "cloud-session.json"; }

// A missing, unreadable, badly encoded or non-object file gives an empty object, so callers can
// look up members without handling errors and cannot tell these cases apart.
ordered_json lire_session() {
  const fs::path p = chemin_session();
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return ordered_json::object();
  std::optional<std::string> contenu = fichiers::lire(p);
  if (!contenu || !texte::utf8_valide(*contenu)) return ordered_json::object();
  std::optional<ordered_json> v = json::parse(*contenu);
  if (!v || !v->is_object()) return ordered_json::object();
  return std::move(*v);
}

void _ecrire_meta(const ordered_json& objet) {
  const fs::path p = chemin_session();
  // This overload throws when the directory cannot be created, as the write below does on failure.
  fs::create_directories(p.parent_path());
  std::error_code ec;
  // Mode 0600 limits reading and writing to the owner. The atomic write keeps a reader from seeing
  // half a file.
  if (!fichiers::ecrire_atomique(p, json::dumps(objet, ASCII), ec, {.mode = 0600, .prive = true}))
    throw fs::filesystem_error("écriture de la session cloud impossible", p, ec);
}

namespace {

std::string texte_membre(const ordered_json& o, const char* cle) {
  // Presence is tested before the const `operator[]`, which must not be used with a missing key.
  // Null and other values that count as false give the empty text.
  if (!o.is_object() || !o.contains(cle) || !reglages::vrai(o[cle])) return "";
  return texte::texte_de(o[cle]);
}

// Range l'ancien jeton de `session` dans le coffre ; ne le retire de `session` qu'une fois le coffre en
// mesure de le rendre. Sortie : le jeton (blancs retirés), vide s'il n'y en avait pas.
std::string deplacer_ancien_jeton(ordered_json& session) {
  if (!session.contains("token")) return "";
  const std::string t = texte::trim(texte_membre(session, "token"));
  if (!t.empty()) {
    coffre::enregistrer_jeton(t);
    // If the keystore does not return the same text, the token stays in `session`, so the caller's
    // next write of the file does not lose it.
    if (coffre::lire_jeton() != t) return t;
  }
  // Also removes a blank token. Only the object in memory changes here; the caller has to write
  // the file.
  session.erase("token");
  return t;
}

}  // namespace

// Separates the token from the other members. A payload without a token leaves the one in the
// keystore untouched.
void ecrire_session(const ordered_json& payload) {
  ordered_json fichier = ordered_json::object();
  if (payload.is_object())
    for (const auto& [k, v] : payload.items())
      if (k != "token") fichier[k] = v;
  const std::string token = texte::trim(texte_membre(payload, "token"));
  // The keystore is written first: if it throws, the session file keeps its previous content.
  if (!token.empty()) coffre::enregistrer_jeton(token);
  _ecrire_meta(fichier);
}

void oublier_session() {
  // A keystore failure is swallowed so that the session file is still removed.
  try {
    coffre::effacer_jeton();
  } catch (...) {
  }
  std::error_code ec;
  // The error code overload does not throw on a file system error, so a file that is already gone
  // is no problem.
  fs::remove(chemin_session(), ec);
}

std::string _hote(std::string_view url) {
  std::string_view s = url;
  if (const auto p = s.find("://"); p != std::string_view::npos) s = s.substr(p + 3);
  // The path is cut before the user part is looked for, so an '@' inside the path is not mistaken
  // for the end of the credentials.
  if (const auto p = s.find('/'); p != std::string_view::npos) s = s.substr(0, p);
  if (const auto p = s.rfind('@'); p != std::string_view::npos) s = s.substr(p + 1);
  std::string hote;
  // A bracketed IPv6 address is taken up to its closing bracket, since cutting at the first colon
  // would break it.
  if (!s.empty() && s[0] == '[' && s.find(']') != std::string_view::npos) {
    hote = std::string(s.substr(1, s.find(']') - 1));
  } else {
    hote = std::string(s.substr(0, s.find(':')));
    while (!hote.empty() && (hote.front() == '[' || hote.front() == ']')) hote.erase(0, 1);
    while (!hote.empty() && (hote.back() == '[' || hote.back() == ']')) hote.pop_back();
  }
  return texte::minuscules(hote);
}

bool _est_boucle_locale(std::string_view url) {
  const std::string h = _hote(url);
  return h == "localhost" || h == "127.0.0.1" || h == "0.0.0.0" || h == "::1";
}

// The environment wins over the session file, which wins over the public address. This lookup can
// write the session file, and therefore throw, when the stored address is a loopback one.
std::string url_cloud() {
  const std::string env = sans_barres_finales(texte::trim(reglages::env("VELMORA_CLOUD_URL").value_or("")));
  if (!env.empty()) return env;
  ordered_json session = lire_session();
  const std::string api = sans_barres_finales(texte::trim(texte_membre(session, "api_url")));
  if (api.empty()) return URL_CLOUD_PUBLIC;
  // Only a stored loopback address is replaced; one given by the environment has already been
  // returned as it is.
  if (!_est_boucle_locale(api)) return api;
  session["api_url"] = URL_CLOUD_PUBLIC;
  // Runs before the write, so the file loses its old token only if the keystore has returned it.
  deplacer_ancien_jeton(session);
  _ecrire_meta(session);
  return URL_CLOUD_PUBLIC;
}

// Looks in the environment, then the keystore, then the session file; a token found only in the
// file is moved to the keystore on the way. Empty text means that no token exists.
std::string jeton_cloud() {
  const std::string env = texte::trim(reglages::env("VELMORA_CLOUD_TOKEN").value_or(""));
  if (!env.empty()) return env;
  std::string t = coffre::lire_jeton();
  if (!t.empty()) return t;
  ordered_json session = lire_session();
  const std::string ancien = texte::trim(texte_membre(session, "token"));
  if (ancien.empty()) return "";
  coffre::enregistrer_jeton(ancien);
  if (coffre::lire_jeton() == ancien) {
    // Reads the file again so that the rewrite starts from its current content and not from the
    // copy taken before the keystore calls.
    session = lire_session();
    session.erase("token");
    _ecrire_meta(session);
  }
  // Returned even when the keystore could not give it back; the file then still holds it for the
  // next call.
  return ancien;
}

// --- Flux d'événements ---------------------------------------------------

namespace {

bool blanc_json(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Lecture rapide d'une charge faite d'un objet JSON dont tous les membres sont des textes (la forme
// courante d'un « delta ») : la valeur du dernier membre `content` est ajoutée à `sortie`.
// Rend faux, `sortie` inchangée, dès que la charge sort de cette forme ; la lecture complète décide alors.
bool contenu_rapide(std::string_view d, std::string& sortie, std::string& tampon) {
  // Remembers the length on entry, so each failure can cut off exactly what this call appended.
  const std::size_t base = sortie.size();
  auto echec = [&] {
    sortie.resize(base);
    return false;
  };
  std::size_t i = 0;
  auto sauter = [&] {
    while (i < d.size() && blanc_json(d[i])) ++i;
  };
  sauter();
  if (i >= d.size() || d[i] != '{') return false;
  ++i;
  sauter();
  // An empty object is accepted and adds nothing.
  if (i < d.size() && d[i] == '}') {
    ++i;
  } else {
    constexpr std::string_view cle_contenu = "\"content\"";
    while (true) {
      bool est_contenu;
      // The closing quote is part of the compared text, so a key such as "contents" does not
      // match.
      if (d.substr(i, cle_contenu.size()) == cle_contenu) {
        est_contenu = true;
        i += cle_contenu.size();
      } else {
        tampon.clear();
        if (!json::lire_chaine(d, i, tampon)) return echec();
        // The key is compared after decoding, so one written with escapes is recognised too.
        est_contenu = tampon == "content";
      }
      sauter();
      if (i >= d.size() || d[i] != ':') return echec();
      ++i;
      sauter();
      if (est_contenu) {
        sortie.resize(base);  // seul le dernier membre `content` compte
        if (!json::lire_chaine(d, i, sortie)) return echec();
      } else {
        tampon.clear();
        if (!json::lire_chaine(d, i, tampon)) return echec();
      }
      sauter();
      if (i < d.size() && d[i] == ',') {
        ++i;
        sauter();
        // After a comma another key must follow: with {"a": "b",} the next read meets '}' instead
        // of a text and the function gives up.
        continue;
      }
      if (i < d.size() && d[i] == '}') {
        ++i;
        break;
      }
      return echec();
    }
  }
  sauter();
  // Anything but blanks after the closing brace also rejects the payload and restores `sortie`.
  return i == d.size() || echec();
}

// `v` sans les blancs qui l'entourent ; le cas courant (« data: {...} ») sans décoder de caractère.
std::string_view sans_blancs(std::string_view v) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  if (v.empty()) return v;
  const auto debut = static_cast<unsigned char>(v.front()), fin = static_cast<unsigned char>(v.back());
  // Spaces, control characters and bytes from 0x80 up at either end go to the full trim, since a
  // Unicode blank is encoded with such bytes. Plain ASCII at both ends needs no further work.
  if (debut <= 0x20 || debut >= 0x80 || fin <= 0x20 || fin >= 0x80) return texte::trim_vue(v);
  return v;
}

// Voie rapide de la forme dominante d'un flux : « event: delta », une ligne « data: » dont la charge
// ne porte que des textes, puis la ligne vide, le tout dans `bloc` à partir de `p`. Le contenu est
// ajouté à `sortie` et `p` avancé après la ligne vide ; faux, rien de changé, hors de cette forme
// exacte (la lecture générale décide alors). L'UTF-8 n'a pas à être revu : hors des textes, seuls des
// octets ASCII sont admis, et la lecture des textes refuse toute séquence invalide.
bool delta_rapide(std::string_view bloc, std::size_t& p, std::string& sortie, std::string& tampon) {
  constexpr std::string_view tete = "event: delta\ndata: ";
  // Forme exacte la plus fréquente, {"content": "…"}, lue d'un trait.
  constexpr std::string_view ouverture = "event: delta\ndata: {\"content\": ";
  // Guarantees that the comparisons below do not read past the end of the block.
  if (bloc.size() - p < tete.size()) return false;
  const char* ici = bloc.data() + p;
  if (bloc.size() - p > ouverture.size() && std::memcmp(ici, ouverture.data(), ouverture.size()) == 0) {
    const std::size_t base = sortie.size();
    std::size_t i = p + ouverture.size();
    // The text must be followed at once by a closing brace and two line breaks, which end the data
    // line and the event.
    if (json::lire_chaine(bloc, i, sortie) && bloc.size() - i >= 3 && bloc[i] == '}' && bloc[i + 1] == '\n' &&
        bloc[i + 2] == '\n') {
      p = i + 3;
      return true;
    }
    // The opening matched but the rest did not, as in {"content": "a", "x": "b"}. The partial text
    // is removed and the same event is tried again by `contenu_rapide`.
    sortie.resize(base);
  } else if (std::memcmp(ici, tete.data(), tete.size()) != 0) {
    return false;
  }
  const std::size_t debut = p + tete.size();
  const auto nl = bloc.find('\n', debut);
  // A second data line, or a blank line that has not arrived yet, breaks the form: the event must
  // then go through the line reader, which keeps its state between pieces.
  if (nl == std::string_view::npos || nl + 1 >= bloc.size() || bloc[nl + 1] != '\n') return false;
  if (!contenu_rapide(bloc.substr(debut, nl - debut), sortie, tampon)) return false;
  p = nl + 2;
  return true;
}

}  // namespace

// Accepts pieces cut at any byte and keeps an unfinished line in `reste_`. With "event: del" then
// "ta\n", the first call stores its ten bytes and the second handles the line "event: delta".
void _LecteurSse::ajouter(std::string_view octets) {
  std::size_t debut = 0;
  if (!reste_.empty()) {
    const auto nl = octets.find('\n');
    if (nl == std::string_view::npos) {
      reste_.append(octets);
      return;
    }
    reste_.append(octets.substr(0, nl));
    ligne(reste_);
    // `ligne` may have left `vue_` pointing into `reste_`, so the data is copied before `reste_`
    // is cleared.
    fixer();
    reste_.clear();
    debut = nl + 1;
  }
  // Les lignes complètes de ce morceau.
  const auto fin = octets.rfind('\n');
  if (fin != std::string_view::npos && fin >= debut) {
    const std::string_view bloc = octets.substr(debut, fin + 1 - debut);
    std::size_t p = 0;
    while (p < bloc.size()) {
      // The fast path handles whole events, so it is tried only when no event name or data is
      // pending.
      if (nom_ == Nom::message && nb_donnees_ == 0 && delta_rapide(bloc, p, r_.texte, tampon_)) continue;
      const auto nl = bloc.find('\n', p);
      // `nl` is always found, because the block ends with a line break.
      ligne(bloc.substr(p, nl - p));
      p = nl + 1;
    }
    debut = fin + 1;
  }
  // `octets` belongs to the caller and may vanish after the return, so data still seen through
  // `vue_` is copied now.
  fixer();
  reste_.append(octets.substr(debut));
}

// Turns borrowed data into owned data. It must run before the buffer behind `vue_` changes or
// disappears; a second call does nothing.
void _LecteurSse::fixer() {
  if (!en_vue_) return;
  donnees_.assign(vue_);
  en_vue_ = false;
}

void _LecteurSse::ligne(std::string_view brute) {
  while (!brute.empty() && (brute.back() == '\r' || brute.back() == '\n')) brute.remove_suffix(1);
  // In an event stream, a blank line ends the current event.
  if (brute.empty()) {
    livrer();
    return;
  }
  bool evenement;
  if (commence_par(brute, "event:")) evenement = true;
  else if (commence_par(brute, "data:")) evenement = false;
  else return;
  // Ligne décodée en UTF-8, séquences invalides remplacées par U+FFFD.
  std::string reparee;
  if (!texte::utf8_valide(brute)) {
    reparee = texte::reparer(brute);
    brute = reparee;
  }
  // 6 and 5 are the lengths of "event:" and "data:".
  const std::string_view valeur = sans_blancs(brute.substr(evenement ? 6 : 5));
  if (evenement) {
    nom_ = valeur == "delta" ? Nom::delta : valeur == "done" ? Nom::done : valeur == "error" ? Nom::error
         : valeur == "message" ? Nom::message : Nom::autre;
    return;
  }
  // A repaired line lives in the local `reparee`, so it must be copied, never viewed. A second
  // data line also needs the owned buffer.
  if (nb_donnees_ == 0 && reparee.empty()) {
    // Cas courant : une seule ligne de données, lue en place.
    vue_ = valeur;
    en_vue_ = true;
  } else {
    // Copies the first line out of its view before the next one is appended; the lines of one
    // event are joined by a line break.
    fixer();
    if (nb_donnees_ > 0) donnees_.push_back('\n');
    donnees_.append(valeur);
  }
  // Counts lines and not bytes, because an empty data line counts too: "data:" followed by "data:
  // x" gives a line break and then "x".
  ++nb_donnees_;
}

void _LecteurSse::livrer() {
  const bool delta = nom_ == Nom::delta, done = nom_ == Nom::done, erreur = nom_ == Nom::error;
  // An event without data, or with a name other than these three, is dropped, but the state is
  // still reset below.
  if (nb_donnees_ > 0 && (delta || done || erreur)) {
    const std::string_view donnees = en_vue_ ? vue_ : std::string_view(donnees_);
    // A failed fast read leaves the text unchanged, so the full parse can start over without
    // adding anything twice.
    if (!(delta && contenu_rapide(donnees, r_.texte, tampon_))) {
      std::optional<ordered_json> v = json::parse(donnees);
      // Un texte qui n'est pas du JSON compte comme l'objet vide ; une autre valeur JSON est ignorée.
      if (!v || v->is_object()) {
        ordered_json charge = v ? std::move(*v) : ordered_json::object();
        if (delta) {
          if (charge.contains("content") && reglages::vrai(charge["content"]))
            r_.texte += texte::texte_de(charge["content"]);
          if (charge.contains("tool_calls") && charge["tool_calls"].is_array())
            for (auto& appel : charge["tool_calls"]) r_.tool_calls.push_back(std::move(appel));
        } else if (done) {
          // A later `done` replaces an earlier one, and the same holds for errors; text and tool
          // calls accumulate instead.
          r_.final = std::move(charge);
        } else {
          r_.erreur = std::move(charge);
        }
      }
    }
  }
  // "message" is the default event name of the format, and the fast path in `ajouter` relies on
  // this reset.
  nom_ = Nom::message;
  donnees_.clear();
  en_vue_ = false;
  nb_donnees_ = 0;
}

ResultatSse _LecteurSse::terminer() {
  if (!reste_.empty()) {
    // The rest is moved to a local so that `reste_` can be emptied while the line is read; `fixer`
    // must then copy the data before that local is destroyed.
    const std::string derniere = std::move(reste_);
    reste_.clear();
    ligne(derniere);
    fixer();
  }
  // Delivers a last event that the stream ended without its blank line. The result is then moved
  // out, so the reader is not meant to be used again.
  livrer();
  return std::move(r_);
}

ResultatSse _lire_sse(std::string_view flux) {
  _LecteurSse l;
  l.ajouter(flux);
  return l.terminer();
}

ordered_json _Message(std::string content, const std::optional<ordered_json>& tool_calls) {
  ordered_json m{{"role", "assistant"}, {"content", std::move(content)}};
  // The member is omitted when there are no calls, instead of being sent as an empty array.
  if (tool_calls && tool_calls->is_array() && !tool_calls->empty()) m["tool_calls"] = *tool_calls;
  return m;
}

// --- Fournisseur cloud ---------------------------------------------------

double _delai_cloud_env() {
  const std::optional<std::string> v = reglages::env("VELMORA_CLOUD_TIMEOUT");
  // Only an unset or empty variable gives the default; one made of blanks goes on and is refused
  // below.
  if (!v || v->empty()) return 180.0;
  const std::string t = texte::trim(*v);
  // Forme décimale : signe, chiffres, point, exposant ; rien d'autre.
  bool chiffre = false, forme = !t.empty();
  // This filter keeps out forms that `strtod` would accept, such as "inf", "nan" or the
  // hexadecimal "0x10".
  for (std::size_t i = 0; i < t.size() && forme; ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') chiffre = true;
    else if (!(c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) forme = false;
  }
  char* fin = nullptr;
  const double d = forme && chiffre ? std::strtod(t.c_str(), &fin) : NAN;
  // "1e3" gives 1000. "1e" is refused because `strtod` stops before the end, "1e999" because it is
  // not finite, and "-5" because it is not positive.
  if (!forme || !chiffre || fin != t.c_str() + t.size() || !std::isfinite(d) || d <= 0)
    throw ReglageInvalide("VELMORA_CLOUD_TIMEOUT doit être un nombre de secondes positif (valeur lue : « " + *v +
                          " »).");
  return d;
}

std::string _nouvel_uuid() {
  std::random_device rd;
  unsigned char o[16];
  // Each draw of 32 bits fills four bytes, so four draws make the 16.
  for (int i = 0; i < 16; i += 4) {
    const unsigned v = rd();
    for (int j = 0; j < 4; ++j) o[i + j] = static_cast<unsigned char>(v >> (8 * j));
  }
  // Sets the version to 4 and keeps the low four bits: 0xab becomes 0x4b.
  o[6] = static_cast<unsigned char>((o[6] & 0x0f) | 0x40);
  // Sets the two variant bits to binary 10: 0xff becomes 0xbf.
  o[8] = static_cast<unsigned char>((o[8] & 0x3f) | 0x80);
  // 32 hexadecimal digits, four hyphens and the final zero.
  char s[37];
  std::snprintf(s, sizeof s, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", o[0], o[1],
                o[2], o[3], o[4], o[5], o[6], o[7], o[8], o[9], o[10], o[11], o[12], o[13], o[14], o[15]);
  return s;
}

namespace {
double delai_initial(const OptionsFournisseurCloud& o) {
  // Zero or a negative number counts as no choice; the environment is then read, and an invalid
  // value there makes the constructor throw.
  if (o.timeout && *o.timeout > 0) return *o.timeout;
  return _delai_cloud_env();
}
}  // namespace

// The base URL and the timeout are resolved once, here, while the token option is only stored and
// resolved at each call.
VelmoraCloudProvider::VelmoraCloudProvider(const OptionsFournisseurCloud& o)
    : base_url(sans_barres_finales(o.base_url && !o.base_url->empty() ? *o.base_url : url_cloud())),
      timeout(delai_initial(o)),
      _token(o.token),
      _ca(o.ca) {}

// Without an explicit token the lookup runs at each call, so a token stored after construction is
// picked up.
std::string VelmoraCloudProvider::_jeton() const {
  if (_token && !_token->empty()) return *_token;
  return jeton_cloud();
}

// Returns a copy taken under the lock, so callers can use it during a long request without holding
// the mutex.
std::optional<std::string> VelmoraCloudProvider::tour_ouvert() const {
  std::lock_guard<std::mutex> g(mutex_);
  return _tour;
}

void VelmoraCloudProvider::_poster_commit(const std::string& tour) {
  const std::string token = _jeton();
  std::optional<CloudError> derniere;
  // Tries up to three times without a pause, and an error status is retried like a lost
  // connection. The error thrown at the end is the one from the last attempt.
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
    // The swap is done under the lock but the commit of the old turn comes after it, so other
    // threads do not wait for the network.
    std::lock_guard<std::mutex> g(mutex_);
    ancien = _tour;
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
  // If the commit throws, the line that forgets the turn is not reached: the turn stays open and
  // closing it can be tried again.
  _poster_commit(*tour);
  std::lock_guard<std::mutex> g(mutex_);
  // Another thread may have opened a new turn during the request; only the turn that was committed
  // is forgotten.
  if (_tour == tour) _tour.reset();
}

void VelmoraCloudProvider::annuler_tour(std::optional<std::string> turn_id) {
  try {
    // An empty identifier counts as none, and the open turn is then the target.
    const bool donne = turn_id && !turn_id->empty();
    std::optional<std::string> cible;
    {
      std::lock_guard<std::mutex> g(mutex_);
      cible = donne ? turn_id : _tour;
      // Forgets the open turn only if it is the target. With turn "A" open and "B" given, "B" is
      // aborted on the service and "A" stays open. This happens before the request, so a network
      // failure does not leave the turn open here.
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
  // Raw messages have no identities, so an empty span is passed.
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
  // Stops before a request is built. The 401 is set here and does not come from the service.
  if (token.empty())
    throw CloudError("Velmora Cloud demande une session. velmora login\nLe mode local reste disponible.",
                     "auth_required", 401);
  // One copy is taken for the whole call, so a turn changed by another thread meanwhile does not
  // affect this body.
  const std::optional<std::string> tour = tour_ouvert();
  const std::optional<ordered_json> schemas = _outils_pour_json(tools);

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
  // The body is a list of views, so `tete` and `queue` must stay alive and unchanged until the
  // request is over.
  std::vector<std::string_view> corps{tete};
  std::vector<json::MemoireElements::Texte> textes;
  memoire_messages_.ecrire(messages, identites, corps, textes);
  // The view is taken only once `queue` is complete, since appending later could move its bytes.
  corps.push_back(queue);

  http::Requete r;
  r.methode = "POST";
  r.url = base_url + api::CHAT;
  verifier_schema(r.url);
  r.entetes = {{"Authorization", "Bearer " + token},
               {"Content-Type", "application/json"},
               {"Accept", "text/event-stream"}};
  r.corps_morceaux = std::move(corps);
  r.delai_connexion = en_ms(timeout);
  r.delai_inactivite = en_ms(timeout);
  r.ca = _contexte_ssl(_ca).ca;
  r.verifier_tls = true;
  r.suivre_redirections = false;

  // Le statut arrive avant le corps : un corps d'erreur est gardé entier, un flux est lu au fil de l'eau.
  _LecteurSse lecteur;
  long statut_recu = 0;
  std::string corps_erreur;
  r.sur_entetes = [&](long statut, const http::Entetes&) { statut_recu = statut; };
  http::Reponse rep = http::flux_octets(r, [&](std::string_view morceau) {
    // Relies on the header callback having set the status. Error bytes must not enter the event
    // reader, which would skip them as unknown lines.
    if (statut_recu >= 200 && statut_recu < 300) lecteur.ajouter(morceau);
    else corps_erreur.append(morceau);
    return true;
  });
  const int statut = static_cast<int>(rep.statut ? rep.statut : statut_recu);
  // Without any status the service was not reached. If a status did arrive, an error answer is
  // reported below even when its body was cut short.
  if (!rep.ok() && statut == 0) throw _injoignable(rep.message, nom_echec(rep.echec));
  if (statut < 200 || statut >= 300) {
    std::optional<ordered_json> charge = decoder_corps(texte::reparer(corps_erreur.empty() ? rep.corps : corps_erreur));
    if (!charge) charge = ordered_json::object();
    throw _texte_erreur(statut, charge);
  }
  // A success whose stream breaks off is an error, and the text already received is not returned.
  if (!rep.ok()) throw ErreurFlux("lecture du flux Velmora Cloud interrompue : " + texte::trim(rep.message));

  ResultatSse res = lecteur.terminer();
  // An empty `done` object, which is also what unreadable data gives, counts as absent.
  const bool final_present = res.final && !res.final->empty();
  // An error event matters only if no usable final object arrived; otherwise the final object
  // wins.
  if (res.erreur && !res.erreur->empty() && !final_present) {
    const ordered_json& e = *res.erreur;
    const std::string message = texte_membre(e, "message");
    const std::string code = texte_membre(e, "error");
    throw CloudError(message.empty() ? "Erreur Cloud" : message, code.empty() ? "cloud_error" : code, 0);
  }
  ordered_json final_message = ordered_json::object();
  if (final_present && res.final->contains("message") && (*res.final)["message"].is_object())
    final_message = (*res.final)["message"];
  std::string content = texte_membre(final_message, "content");
  // The final message has priority, and the text gathered from the deltas serves only when it has
  // no content. Using one or the other avoids repeating the text.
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
    // Without a token the public list is asked for. The short limit of 8 seconds keeps a listing
    // from waiting as long as a chat.
    r = appel_cloud("GET", token.empty() ? api::MODELES_PUBLICS : api::MODELES, std::nullopt,
                    {.token = token, .base_url = base_url, .timeout = 8, .ca = _ca});
  } catch (const CloudError&) {
    // An unreachable service gives an empty list, so a caller cannot tell it from a service
    // without models.
    return vide;
  } catch (const ErreurDecodage&) {
    return vide;
  }
  if (r.status >= 400 || !r.payload || !r.payload->is_object()) return vide;
  // The conditional builds a temporary, a copy of the list or a null value, and the const
  // reference keeps it alive until the function ends.
  const ordered_json& modeles = (*r.payload).contains("models") ? (*r.payload)["models"] : ordered_json();
  ordered_json sortie = vide;
  if (!modeles.is_array()) return sortie;
  for (const ordered_json& e : modeles) {
    if (e.is_string()) {
      sortie["models"].push_back({{"model", e}});
    } else if (e.is_object()) {
      // The name comes from `model`, or from `id` if that is missing or empty; an object with
      // neither is left out. Both entry forms end as {"model": name}.
      std::string nom = texte_membre(e, "model");
      if (nom.empty()) nom = texte_membre(e, "id");
      if (!nom.empty()) sortie["models"].push_back({{"model", nom}});
    }
  }
  return sortie;
}

// With default options, the address, the token and the timeout come from the environment or the
// stored session.
ProviderPtr client_cloud() { return std::make_shared<VelmoraCloudProvider>(); }

}  // namespace velmora
