// Entrées de l'historique et lecture des appels d'outils dans les réponses du modèle.
#include "agent/messages.hpp"

#include "socle/json.hpp"
#include "socle/regex.hpp"
#include "socle/texte.hpp"

namespace velmora {

using Json = json::Valeur;

namespace {

// A static null lets membre return a reference even when there is nothing to refer to.
const Json& null_json() {
  static const Json n;
  return n;
}

constexpr std::size_t MAX_TEXTE_APPELS = 24000;
constexpr std::size_t MAX_RESTE = 80;

// The lazy group stops at the first closing fence, so two blocks give two matches, and point_tout
// lets a block span several lines. Group 1 holds the content without its fences.
const Regex& regex_bloc() {
  static const Regex r =
      *Regex::compiler(R"(```(?:json)?\s*(.*?)```)", {.insensible_casse = true, .point_tout = true});
  return r;
}

// Strips a fence only at the start or end of the text. It serves when no complete block was found,
// for example when the closing fence is missing.
const Regex& regex_bords() {
  static const Regex r = *Regex::compiler(R"(^```(?:json)?\s*|\s*```$)", {.insensible_casse = true});
  return r;
}

const Regex& regex_clotures() {
  static const Regex r = *Regex::compiler(R"(```json|```)", {.insensible_casse = true});
  return r;
}

std::string effacer(const Regex& r, std::string_view s) {
  return r.remplacer(s, [](std::string_view, const Regex::Correspondance&) { return std::string(); });
}

}  // namespace

// Emptiness goes by type, so the string "0" is not empty while the number 0 is.
bool est_vide(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>() == 0;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() == 0;
  if (v.is_number_float()) return v.get<double>() == 0.0;
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return v.empty();
  return false;
}

// The result points into objet or to the shared null, so objet must outlive it; passing a
// temporary would leave a dangling reference.
const Json& membre(const Json& objet, std::string_view cle) {
  if (!objet.is_object()) return null_json();
  auto it = objet.find(cle);
  return it == objet.end() ? null_json() : *it;
}

bool a_le_role(const Json& entree, std::string_view role) {
  const Json& r = membre(entree, "role");
  return r.is_string() && r.get_ref<const std::string&>() == role;
}

// In a list, a non-empty "text" wins over "content", and pieces that are neither strings nor
// objects are skipped: ["a", {"text": "b"}, 5] gives "ab".
std::string texte_message(const Json& content) {
  if (content.is_null()) return "";
  if (content.is_string()) return content.get<std::string>();
  if (content.is_array()) {
    std::string sortie;
    for (const auto& morceau : content) {
      if (morceau.is_string()) {
        sortie += morceau.get_ref<const std::string&>();
      } else if (morceau.is_object()) {
        const Json& t = membre(morceau, "text");
        const Json& c = membre(morceau, "content");
        if (!est_vide(t)) sortie += texte::texte_de(t);
        else if (!est_vide(c)) sortie += texte::texte_de(c);
      }
    }
    return sortie;
  }
  return texte::texte_de(content);
}

// Empty arguments of whatever type (null, "", 0) become {} here, so _args_dict never has to parse
// an empty string coming from a native call.
std::pair<std::string, Json> _nom_et_args(const Json& call) {
  if (!call.is_object()) return {"", Json::object()};
  const Json& f = membre(call, "function");
  if (est_vide(f)) return {"", Json::object()};
  if (!f.is_object()) return {"", Json::object()};
  const Json& nom = membre(f, "name");
  const Json& args = membre(f, "arguments");
  return {est_vide(nom) ? std::string() : texte::texte_de(nom), est_vide(args) ? Json::object() : args};
}

// Arguments may arrive as an object or as JSON text. The string {"a": 1} is parsed into that
// object and the string null becomes {}, while a list, a number or unparsable text gives nullopt
// and makes the callers drop the call.
std::optional<Json> _args_dict(const Json& args) {
  Json valeur;
  if (args.is_string()) {
    auto lu = json::parse(args.get_ref<const std::string&>());
    if (!lu) return std::nullopt;
    valeur = std::move(*lu);
  } else {
    valeur = args;
  }
  if (valeur.is_null()) return Json::object();
  if (valeur.is_object()) return valeur;
  return std::nullopt;
}

// A literal null counts as a failure too, so a caller that gets a value knows it holds something
// other than null.
std::optional<Json> _json_ou_none(std::string_view texte) {
  auto lu = json::parse(texte);
  if (!lu || lu->is_null()) return std::nullopt;
  return lu;
}

Appels appels_natifs(const Json& calls) {
  Appels sortie;
  if (!calls.is_array()) return sortie;
  for (const auto& call : calls) {
    auto [nom, brut] = _nom_et_args(call);
    auto args = _args_dict(brut);
    // One unusable call is skipped without losing the others, whose order is kept.
    if (nom.empty() || !args) continue;
    sortie.emplace_back(std::move(nom), std::move(*args));
  }
  return sortie;
}

Json element_appel(const std::string& nom, const Json& args) {
  Json f = Json::object();
  f["name"] = nom;
  f["arguments"] = args;
  Json e = Json::object();
  e["function"] = std::move(f);
  return e;
}

// Calls are rebuilt through appels_natifs rather than copied, so the stored arguments are objects
// even if the model sent them as a string, and unusable calls never enter the entry.
Json message_vers_dict(const Json& message) {
  const Json& role = membre(message, "role");
  Json entree = Json::object();
  std::string r = est_vide(role) ? "assistant" : texte::texte_de(role);
  entree["role"] = r;
  std::string contenu = texte_message(membre(message, "content"));
  // An assistant entry carries content even when it is empty, for example when the reply holds
  // only tool calls; other roles omit it.
  if (!contenu.empty() || r == "assistant") entree["content"] = contenu;
  Appels appels = appels_natifs(membre(message, "tool_calls"));
  if (!appels.empty()) {
    Json liste = Json::array();
    for (const auto& [nom, args] : appels) liste.push_back(element_appel(nom, args));
    entree["tool_calls"] = std::move(liste);
  }
  const Json& tool_name = membre(message, "tool_name");
  if (!est_vide(tool_name)) entree["tool_name"] = tool_name;
  return entree;
}

Appels _appels_depuis_json(const Json& data, const std::set<std::string>& connus) {
  Appels sortie;
  // A lone object is wrapped in a one-element list so that both shapes go through the same loop.
  Json elements = data.is_array() ? data : Json::array({data});
  for (const auto& item : elements) {
    if (!item.is_object()) continue;
    std::string nom;
    const Json& n1 = membre(item, "name");
    const Json& n2 = membre(item, "tool");
    if (!est_vide(n1)) nom = texte::texte_de(n1);
    else if (!est_vide(n2)) nom = texte::texte_de(n2);
    // "args" is the fallback; a non-empty "arguments", then "parameters", takes its place, and
    // non-empty fields inside "function" override them all. With "args": {"a": 1} and "arguments":
    // {}, the former is kept. The pointer refers into elements or to the shared null, so elements
    // must stay alive until _args_dict has run.
    const Json* brut = &membre(item, "args");
    if (!est_vide(membre(item, "arguments"))) brut = &membre(item, "arguments");
    else if (!est_vide(membre(item, "parameters"))) brut = &membre(item, "parameters");
    const Json& f = membre(item, "function");
    if (f.is_object()) {
      if (!est_vide(membre(f, "name"))) nom = texte::texte_de(membre(f, "name"));
      if (!est_vide(membre(f, "arguments"))) brut = &membre(f, "arguments");
      else if (!est_vide(membre(f, "parameters"))) brut = &membre(f, "parameters");
    }
    // Only names in connus pass, which keeps ordinary JSON that happens to have a "name" from
    // becoming a call.
    if (nom.empty() || !connus.count(nom)) continue;
    auto args = _args_dict(*brut);
    if (!args) continue;
    sortie.emplace_back(std::move(nom), std::move(*args));
  }
  return sortie;
}

// Works in three stages: collect candidate blocks, parse them, then check that little else
// surrounds them. Calls are extracted only after that last check, so an answer that merely quotes
// JSON inside a long explanation yields none.
Appels appels_dans_le_texte(std::string_view content, const std::set<std::string>& connus) {
  std::string texte_net = texte::trim(content);
  if (texte_net.empty() || connus.empty() || texte::longueur(texte_net) > MAX_TEXTE_APPELS) return {};

  std::vector<std::string> blocs;
  for (const auto& m : regex_bloc().toutes(texte_net)) {
    if (m.groupes.size() < 2 || !m.groupes[1]) continue;
    // The pair holds start and end offsets into texte_net, hence the length f - d.
    auto [d, f] = *m.groupes[1];
    std::string bloc = texte::trim(std::string_view(texte_net).substr(d, f - d));
    if (!bloc.empty()) blocs.push_back(std::move(bloc));
  }
  if (blocs.empty()) blocs.push_back(texte::trim(effacer(regex_bords(), texte_net)));

  std::vector<Json> objets;
  std::vector<std::string> utilises;
  for (auto& bloc : blocs) {
    auto data = _json_ou_none(bloc);
    if (!data) {
      // When the block as a whole does not parse, retry from the first { to the last }. "Voici
      // {"name": "x"} ok" is cut down to {"name": "x"}.
      auto debut = bloc.find('{');
      auto fin = bloc.rfind('}');
      if (debut == std::string::npos || fin == std::string::npos || fin <= debut) continue;
      // The block itself is shortened because utilises must hold exactly the text that was parsed;
      // the words around it then still count in reste.
      bloc = bloc.substr(debut, fin - debut + 1);
      data = _json_ou_none(bloc);
      if (!data) continue;
    }
    objets.push_back(std::move(*data));
    utilises.push_back(bloc);
  }
  if (objets.empty()) return {};

  std::string reste = texte_net;
  // Each used block removes one occurrence only, so two identical blocks remove two copies.
  for (const auto& u : utilises) {
    auto pos = reste.find(u);
    if (pos != std::string::npos) reste.erase(pos, u.size());
  }
  // Fence markers left behind by the removed blocks are deleted first, so that they do not count
  // towards MAX_RESTE.
  reste = texte::trim(effacer(regex_clotures(), reste));
  // A remainder of 80 is accepted; 81 rejects the whole text, even if its JSON names known tools.
  if (texte::longueur(reste) > MAX_RESTE) return {};

  Appels sortie;
  for (const auto& data : objets) {
    Appels a = _appels_depuis_json(data, connus);
    sortie.insert(sortie.end(), std::make_move_iterator(a.begin()), std::make_move_iterator(a.end()));
  }
  return sortie;
}

Json entree_systeme(const std::string& content) {
  Json e = Json::object();
  e["role"] = "system";
  e["content"] = content;
  return e;
}

Json entree_utilisateur(const std::string& content) {
  Json e = Json::object();
  e["role"] = "user";
  e["content"] = content;
  return e;
}

Json entree_outil(const std::string& nom, std::string content) {
  Json e = Json::object();
  e["role"] = "tool";
  e["tool_name"] = nom;
  e["content"] = std::move(content);
  return e;
}

}  // namespace velmora
