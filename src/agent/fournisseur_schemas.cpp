/*
 * Turns tool descriptors into the JSON "function" schemas sent to the model and remembers recent
 * results. A caller enters through `schemas_outils`, or through `_outils_pour_json`, which copies
 * the shared value. The tool list then goes to a small process-wide memory, and a list not found
 * there is converted in tool order. A tool with an MCP schema keeps that schema, while another has
 * its parameters derived from its type annotations and its documentation text. The memory is the
 * one mutable state shared between threads, and its lock is not held while converting.
 */
#include "agent/fournisseur_schemas.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "socle/texte.hpp"

namespace velmora {

using ordered_json = velmora::json::Valeur;

namespace {

// --- Documentation d'une fonction outil --------------------------------------

struct DocAnalysee {
  std::string description;
  std::map<std::string, std::string> parametres;
};

// Sépare une ligne de paramètre à la première « (…) » ou au premier « : » : nom avant, description après.
std::pair<std::string, std::string> ligne_parametre(const std::string& ligne) {
  // The first "(" that has a closing ")" or the first ":" decides the split, whichever comes
  // first; an unclosed "(" is skipped. "chemin (str): le fichier" gives the name "chemin", then
  // `suite` is ": le fichier", cut after its colon to "le fichier".
  for (std::size_t i = 0; i < ligne.size(); ++i) {
    if (ligne[i] == '(') {
      const auto f = ligne.find(')', i + 1);
      if (f == std::string::npos) continue;
      const std::string nom = texte::trim(std::string_view(ligne).substr(0, i));
      const std::string entre = ligne.substr(i + 1, f - i - 1);
      std::string suite = ligne.substr(f + 1);
      if (!entre.empty()) {
        const auto c = suite.find(':');
        if (c != std::string::npos) suite = suite.substr(c + 1);
      }
      return {nom, texte::trim(suite)};
    }
    if (ligne[i] == ':') return {texte::trim(std::string_view(ligne).substr(0, i)), texte::trim(ligne.substr(i + 1))};
  }
  return {texte::trim(ligne), ""};
}

// Works in two passes: the first sorts trimmed lines into summary and argument text according to
// the last heading met, the second splits the argument text into parameters. Headings are matched
// in lower case by prefix, so text following "Args:" on the same line is not kept.
DocAnalysee analyser_documentation(std::string_view doc) {
  std::string resume, args;
  enum { RESUME, ARGS, AUTRE } section = RESUME;
  for (const std::string& l : texte::lignes(doc)) {
    const std::string bas = texte::minuscules(texte::trim(l));
    if (bas.starts_with("args:")) {
      section = ARGS;
    } else if (bas.starts_with("returns:") || bas.starts_with("yields:") || bas.starts_with("raises:")) {
      section = AUTRE;
    } else if (section == RESUME) {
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
    // A colon marks the start of a parameter; a line without one continues the description of the
    // last parameter, and is dropped if none has been seen yet.
    if (l.find(':') != std::string::npos) {
      auto [nom, desc] = ligne_parametre(l);
      d.parametres[nom] = desc;
      dernier = nom;
      a_dernier = true;
    } else if (a_dernier && !l.empty()) {
      d.parametres[dernier] += " " + l;
    }
  }
  // Needed because continuations are joined with a leading space: "n:" followed by "le nombre" is
  // stored as " le nombre" until this trim.
  for (auto& [nom, desc] : d.parametres) desc = texte::trim(desc);
  return d;
}

// Découpe une annotation au niveau supérieur (hors crochets) sur `sep`.
std::vector<std::string> decouper_annotation(std::string_view a, char sep) {
  // Depth counting keeps nested separators intact: "int | dict[str, int | None]" cut on "|" gives
  // "int" and "dict[str, int | None]". An empty annotation still yields one empty part.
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
  parts.push_back(texte::trim(cur));
  return parts;
}

// Types JSON d'une annotation (« str », « int | None », « Optional[list[str]] »…), sans doublon ;
// `nullable` dit si l'annotation admet l'absence.
void types_json(std::string_view annotation, std::vector<std::string>& types, bool& nullable) {
  // Recurses through Optional and Union with the same `types` and `nullable`, so nested members
  // accumulate in one flat list. "Optional[int | str]" sets `nullable` and leaves "integer",
  // "string". Callers must pass `nullable` already initialised, since it is only ever set to true
  // here.
  for (const std::string& membre : decouper_annotation(annotation, '|')) {
    const auto crochet = membre.find('[');
    const std::string base = texte::trim(std::string_view(membre).substr(0, crochet));
    // The last "]" closes the outermost bracket, so "list[list[str]]" has the interior
    // "list[str]". Only Optional and Union use this interior; element types of containers do not
    // reach the schema.
    const std::string interieur =
        crochet == std::string::npos ? "" : membre.substr(crochet + 1, membre.rfind(']') - crochet - 1);
    if (base == "Optional") {
      nullable = true;
      types_json(interieur, types, nullable);
      continue;
    }
    if (base == "Union") {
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
    // A name outside the table, the empty one included, falls back to "string".
    const std::string t = it == table.end() ? "string" : it->second;
    // Different annotations can map to one JSON type: "list[int] | tuple[str]" yields "array"
    // once.
    if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(t);
  }
}

}  // namespace


ordered_json convert_function_to_tool(const Outil& f) {
  const DocAnalysee doc = analyser_documentation(f.documentation);
  ordered_json requis = ordered_json::array();
  ordered_json proprietes = ordered_json::object();
  for (const Parametre& p : f.parametres) {
    std::vector<std::string> types;
    bool nullable = false;
    types_json(p.type, types, nullable);
    // An annotation made solely of None leaves no type, yet the property still needs one to write.
    if (types.empty()) types.push_back("string");
    // For example "int" without a default is required, whereas "int | None" or a parameter with a
    // default is not.
    if (!p.defaut && !nullable) requis.push_back(p.nom);
    auto d = doc.parametres.find(p.nom);
    // The text found in the documentation wins; the descriptor's own description serves when that
    // text is missing or empty.
    std::string description = d != doc.parametres.end() && !d->second.empty() ? d->second : p.description;
    // Several types are written as one comma-separated string, not as an array: "int | str"
    // becomes "integer, string".
    proprietes[p.nom] = ordered_json{{"type", texte::joindre(types, ", ")}, {"description", description}};
  }
  ordered_json parametres = ordered_json::object();
  parametres["type"] = "object";
  if (!requis.empty()) parametres["required"] = std::move(requis);
  parametres["properties"] = std::move(proprietes);
  return ordered_json{{"type", "function"},
                      {"function", {{"name", f.nom}, {"description", doc.description}, {"parameters", parametres}}}};
}

namespace {

// Conversion de la liste entière, sans mémoire.
ordered_json convertir_liste(const std::vector<OutilPtr>& tools) {
  ordered_json liste = ordered_json::array();
  for (const OutilPtr& t : tools) {
    if (!t) throw CloudError("Outil Cloud non sérialisable.", "invalid_tools", 0);
    ordered_json schema;
    if (t->schema_mcp) {
      // An MCP schema that is not an object, or is an empty one, is replaced by an object schema
      // with no properties.
      ordered_json parametres = t->schema_mcp->is_object() && !t->schema_mcp->empty()
                                    ? *t->schema_mcp
                                    : ordered_json{{"type", "object"}, {"properties", ordered_json::object()}};
      std::string description;
      // The description is chosen in order: non-blank MCP text, then the first paragraph of the
      // documentation, then the tool name, so that a blank MCP text does not hide the other two.
      if (t->description_mcp && t->description_mcp->is_string() &&
          !texte::est_blanc_seul(t->description_mcp->get_ref<const std::string&>())) {
        description = t->description_mcp->get<std::string>();
      } else if (const std::string doc = texte::trim(t->documentation); !doc.empty()) {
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
    // `p` refers into the schema just built, so the renaming below changes that copy and not the
    // tool's own schema. The value is moved out before `erase`, which destroys the member it came
    // from.
    ordered_json& p = schema["function"]["parameters"];
    if (p.is_object() && p.contains("defs")) {
      ordered_json defs = std::move(p["defs"]);
      p.erase("defs");
      p["$defs"] = std::move(defs);
    }
    liste.push_back(std::move(schema));
  }
  return liste;
}

// Mémoire des dernières listes converties, gardée sous verrou (les sous-agents d'un lot partagent le
// client de leur parent depuis plusieurs fils). Un outil est immuable une fois partagé : la suite de ses
// pointeurs suffit comme clé. L'entrée garde les outils eux-mêmes, si bien qu'une adresse ne peut être
// reprise par un autre outil tant qu'elle y figure. Tout changement du registre (ajout ou retrait d'un
// outil MCP, registre filtré d'un sous-agent) donne une autre suite, donc une autre entrée.
class MemoireSchemas {
 public:
  // Looks up, converts on a miss, then looks up again before inserting. The returned pointer
  // shares ownership, so a schema stays alive for its holders even after its entry is evicted.
  std::shared_ptr<const ordered_json> schemas(const std::vector<OutilPtr>& tools) {
    {
      std::lock_guard<std::mutex> verrou(_verrou);
      for (std::size_t i = 0; i < _entrees.size(); ++i) {
        if (_entrees[i].outils != tools) continue;
        // Brings entry i to the front and shifts those before it by one: with i = 2, A B C becomes
        // C A B. This order is what makes the last entry the one to evict.
        if (i != 0) std::rotate(_entrees.begin(), _entrees.begin() + i, _entrees.begin() + i + 1);
        return _entrees.front().schemas;
      }
    }
    // Conversion hors verrou : un autre fil peut convertir la même liste en même temps, sans dommage.
    auto valeur = std::make_shared<const ordered_json>(convertir_liste(tools));
    std::lock_guard<std::mutex> verrou(_verrou);
    // Another thread may have inserted the same list while the lock was released; returning its
    // entry avoids a duplicate that would use up a slot.
    for (const Entree& e : _entrees)
      if (e.outils == tools) return e.schemas;
    // Removing the last entry before inserting keeps the size within `CAPACITE`: a ninth distinct
    // list drives out the one least recently served.
    if (_entrees.size() == CAPACITE) _entrees.pop_back();
    _entrees.insert(_entrees.begin(), Entree{tools, valeur});
    return valeur;
  }

 private:
  static constexpr std::size_t CAPACITE = 8;
  struct Entree {
    std::vector<OutilPtr> outils;
    std::shared_ptr<const ordered_json> schemas;
  };
  std::mutex _verrou;
  std::vector<Entree> _entrees;  // la plus récemment servie en tête
};

// The local static is constructed once, on first call, even if several threads arrive together.
MemoireSchemas& memoire_schemas() {
  static MemoireSchemas m;
  return m;
}

}  // namespace

std::shared_ptr<const ordered_json> schemas_outils(const std::vector<OutilPtr>& tools) {
  if (tools.empty()) return nullptr;
  // Null entries are refused before the lookup, so they never become part of a key.
  for (const OutilPtr& t : tools)
    if (!t) throw CloudError("Outil Cloud non sérialisable.", "invalid_tools", 0);
  return memoire_schemas().schemas(tools);
}

// Empty lists are filtered first because `schemas_outils` answers them with nullptr, which must
// not be dereferenced. The result is a copy the caller may modify without touching the remembered
// schemas.
std::optional<ordered_json> _outils_pour_json(const std::optional<std::vector<OutilPtr>>& tools) {
  if (!tools || tools->empty()) return std::nullopt;
  return *schemas_outils(*tools);
}

}  // namespace velmora
