// Registre des outils : enregistrement ordonné, alignement des arguments, exécution sans exception.
#include "agent/registre.hpp"

#include <exception>
#include <utility>

#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora {

using Json = json::Valeur;

namespace registre {

// 0, false, [] and {} count as supplied, so a required parameter can receive them.
bool _vide(const Json& valeur) {
  if (valeur.is_null()) return true;
  if (valeur.is_string()) return texte::est_blanc_seul(valeur.get_ref<const std::string&>());
  return false;
}

bool _attend_str(std::string_view annotation) {
  if (annotation.empty()) return false;
  if (annotation == "str") return true;
  // Without a "|", find returns npos and substr keeps the whole annotation.
  std::string_view tete = annotation.substr(0, annotation.find('|'));
  return tete.find("str") != std::string_view::npos;
}

std::string _comme_texte(const Json& valeur) {
  if (valeur.is_array()) {
    std::string sortie;
    // A flag is needed because sortie may still be empty after the first element: [null, "x"]
    // gives ",x". Nested lists flatten the same way: ["a", ["b", "c"]] gives "a,b,c".
    bool premier = true;
    for (const auto& element : valeur) {
      if (!premier) sortie += ',';
      premier = false;
      sortie += _comme_texte(element);
    }
    return sortie;
  }
  if (valeur.is_null()) return "";
  return texte::texte_de(valeur);
}

std::string texte_erreur(const std::string& message, const std::string& outil) {
  Json e = Json::object();
  e["error"] = message;
  e["tool"] = outil;
  return json::dumps(e);
}

// Works in a fixed order: convert to text, find what is missing, try one rename, drop unknown
// keys, then fill in defaults. Conversion goes first because it turns a null sent for a text
// parameter into "", which the next step counts as missing when the parameter is required.
Json _preparer_arguments(const Outil& fn, const Json& arguments) {
  const auto& params = fn.parametres;
  auto connu = [&](const std::string& cle) {
    for (const auto& p : params)
      if (p.nom == cle) return true;
    return false;
  };

  Json copie = arguments;
  // Conversion en texte des paramètres qui attendent du texte.
  for (const auto& p : params) {
    auto it = copie.find(p.nom);
    if (it == copie.end() || !_attend_str(p.type) || it->is_string()) continue;
    *it = _comme_texte(*it);
  }

  // Paramètres requis manquants (absents ou vides).
  std::vector<std::string> manquants;
  for (const auto& p : params) {
    // A parameter with a default is never missing, even when it was sent blank.
    if (p.defaut) continue;
    auto it = copie.find(p.nom);
    if (it == copie.end() || _vide(*it)) manquants.push_back(p.nom);
  }

  // Renommage unique : un seul manquant et une seule clé en trop non vide.
  if (!manquants.empty()) {
    std::vector<std::string> surplus;
    for (auto it = copie.begin(); it != copie.end(); ++it)
      if (!connu(it.key()) && !_vide(it.value())) surplus.push_back(it.key());
    // With one name on each side the pairing is unambiguous: if only `path` is required, {"file":
    // "a.txt"} becomes {"path": "a.txt"}. With two on either side it would be a guess, so the call
    // is refused.
    if (manquants.size() == 1 && surplus.size() == 1) {
      // Copied before the erase, which destroys the original. The assignment that follows also
      // overwrites a blank value already stored under the required name.
      Json valeur = copie[surplus[0]];
      copie.erase(surplus[0]);
      copie[manquants[0]] = std::move(valeur);
      manquants.clear();
    }
  }

  if (!manquants.empty()) {
    std::vector<std::string> noms;
    // The message lists every declared name, optional ones included, so that the caller can
    // correct its call.
    for (const auto& p : params) noms.push_back(p.nom);
    throw ArgumentRequis("argument requis: " + texte::joindre(manquants, ", ") + ". Paramètres : " +
                         texte::joindre(noms, ", "));
  }

  Json sortie = Json::object();
  if (fn.accepte_extra) {
    sortie = std::move(copie);
  } else {
    // Keys that match no parameter are dropped silently here, whereas accepte_extra lets them
    // through to the tool.
    for (auto it = copie.begin(); it != copie.end(); ++it)
      if (connu(it.key())) sortie[it.key()] = it.value();
  }
  // Un paramètre absent prend la valeur par défaut déclarée.
  for (const auto& p : params)
    if (p.defaut && !sortie.contains(p.nom)) sortie[p.nom] = *p.defaut;
  return sortie;
}

}  // namespace registre

Tools::Tools(const std::vector<ToolFn>& functions) { extend(functions); }

void Tools::add(ToolFn fn) {
  if (!fn) return;
  // _index must hold, for each name, its exact position in _functions; add and remove both
  // maintain this.
  auto it = _index.find(fn->nom);
  if (it != _index.end()) {
    _functions[it->second] = std::move(fn);
    return;
  }
  // The name and the size are read before fn is moved into the vector, so the index matches the
  // slot about to be filled.
  _index.emplace(fn->nom, _functions.size());
  _functions.push_back(std::move(fn));
}

Tools& Tools::extend(const std::vector<ToolFn>& functions) {
  for (const auto& f : functions) add(f);
  return *this;
}

std::vector<std::string> Tools::names() const {
  std::vector<std::string> noms;
  noms.reserve(_functions.size());
  for (const auto& f : _functions)
    if (!f->offert || f->offert()) noms.push_back(f->nom);
  return noms;
}

std::vector<ToolFn> Tools::for_llm() const {
  std::vector<ToolFn> r;
  r.reserve(_functions.size());
  for (const auto& f : _functions)
    if (!f->offert || f->offert()) r.push_back(f);
  return r;
}

void Tools::remove(const std::string& name) {
  auto it = _index.find(name);
  if (it == _index.end()) return;
  _functions.erase(_functions.begin() + static_cast<std::ptrdiff_t>(it->second));
  // Each tool after the removed one shifts down, so the index is rebuilt: removing a from a=0,
  // b=1, c=2 leaves b=0, c=1.
  _index.clear();
  for (std::size_t i = 0; i < _functions.size(); ++i) _index.emplace(_functions[i]->nom, i);
}

ToolFn Tools::outil(const std::string& name) const {
  auto it = _index.find(name);
  return it == _index.end() ? nullptr : _functions[it->second];
}

namespace {

// Étapes communes à `run` et `arguments_alignes` : analyse, null, objet, alignement.
// Lève std::exception (message de l'analyseur, « arguments d'outil invalides », argument requis).
Json objet_arguments(const Outil& fn, const Json& arguments) {
  Json valeur;
  if (arguments.is_string()) {
    std::string erreur;
    auto lu = json::parse(arguments.get_ref<const std::string&>(), &erreur);
    if (!lu) throw std::runtime_error(erreur);
    valeur = std::move(*lu);
  } else {
    valeur = arguments;
  }
  // Also covers a string argument whose JSON text is null.
  if (valeur.is_null()) valeur = Json::object();
  if (!valeur.is_object()) throw std::runtime_error("arguments d'outil invalides");
  return registre::_preparer_arguments(fn, valeur);
}

}  // namespace

std::string Tools::run(const std::string& name, const Json& arguments) const {
  // This copy of the pointer keeps the descriptor alive for the whole call, even if the entry is
  // replaced or removed meanwhile.
  ToolFn fn = outil(name);
  if (!fn) {
    Json e = Json::object();
    e["error"] = "outil inconnu: " + name;
    return json::dumps(e, {.ensure_ascii = true});
  }
  try {
    Json alignes = objet_arguments(*fn, arguments);
    // Tested after alignment, so an argument error is reported first.
    if (!fn->fn) throw std::runtime_error("outil sans fonction");
    return fn->fn(alignes);
  } catch (const std::exception& e) {
    // Only std::exception types become text; anything else thrown by the tool goes through to the
    // caller.
    return registre::texte_erreur(e.what(), name);
  }
}

std::optional<Json> Tools::arguments_alignes(const std::string& name, const Json& arguments) const {
  ToolFn fn = outil(name);
  if (!fn) return std::nullopt;
  try {
    return objet_arguments(*fn, arguments);
  } catch (const std::exception&) {
    // The reason is dropped here; run with the same arguments returns it as error text.
    return std::nullopt;
  }
}

}  // namespace velmora
