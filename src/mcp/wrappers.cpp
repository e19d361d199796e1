/*
 * Turns the tools known to the MCP manager into agent tool descriptors. For a tool, `_fabriquer`
 * normalises the input schema, derives the documentation from it and installs closures that call
 * back into the manager by server and tool name, with top-level nulls removed from the arguments.
 * Those closures hold a bare pointer, so the manager must outlive them; the shared_ptr overload
 * wraps `fn` to ensure that.
 */
#include "mcp/wrappers.hpp"

#include "mcp/manager.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora::mcp {

using Valeur = json::Valeur;

// `{"properties": {"a": {}}}` gains `type`, and `{"type": "object"}` gains empty `properties`; a
// schema such as `{"type": "string"}` comes back unchanged.
Valeur _schema_llm(const Valeur& schema) {
  if (!schema.is_object() || schema.empty())
    return Valeur{{"type", "object"}, {"properties", Valeur::object()}};
  Valeur r = schema;
  if (!r.contains("type") && r.contains("properties")) r["type"] = "object";
  if (r.contains("type") && r["type"] == "object" && !r.contains("properties")) r["properties"] = Valeur::object();
  return r;
}

Valeur _sans_null(const Valeur& arguments) {
  Valeur r = Valeur::object();
  if (!arguments.is_object()) return r;
  // Nested nulls stay: `{"a": null, "b": {"c": null}}` becomes `{"b": {"c": null}}`.
  for (auto it = arguments.begin(); it != arguments.end(); ++it)
    if (!it.value().is_null()) r[it.key()] = it.value();
  return r;
}

std::string _docstring(const std::string& description, const Valeur& schema) {
  std::vector<std::string> l{description, "", "Args:"};
  const Valeur* props = nullptr;
  if (schema.is_object()) {
    auto it = schema.find("properties");
    if (it != schema.end() && it->is_object() && !it->empty()) props = &*it;
  }
  if (props) {
    for (auto it = props->begin(); it != props->end(); ++it) {
      const Valeur& p = it.value();
      if (!p.is_object()) {
        l.push_back("    " + it.key() + ": paramètre.");
        continue;
      }
      std::string t;
      auto d = p.find("description");
      auto ty = p.find("type");
      // A description that is missing or that `vrai` rejects gives way to the type, then to a
      // fixed word.
      if (d != p.end() && reglages::vrai(*d))
        t = texte::texte_de(*d);
      else if (ty != p.end() && reglages::vrai(*ty))
        t = texte::texte_de(*ty);
      else
        t = "paramètre";
      l.push_back("    " + it.key() + ": " + texte::trim(t));
    }
  } else {
    l.push_back("    kwargs: Arguments JSON du serveur MCP.");
  }
  l.push_back("");
  l.push_back("Returns:");
  l.push_back("    str: Résultat texte / JSON du serveur MCP.");
  return texte::joindre(l, "\n");
}

OutilPtr _fabriquer(McpManager& manager, const McpToolInfo& info) {
  auto o = std::make_shared<Outil>();
  Valeur schema = _schema_llm(info.input_schema);
  std::string description = info.description.empty()
                                ? texte::trim("Outil MCP " + info.server + "/" + info.name)
                                : texte::trim(info.description);
  o->nom = info.qualified();
  o->documentation = _docstring(description, schema);
  o->accepte_extra = true;
  o->schema_mcp = schema;
  o->description_mcp = description;
  McpManager* m = &manager;
  // Copied because `info` is borrowed for this call, while the closures live as long as the tool.
  std::string server = info.server, name = info.name;
  o->fn = [m, server, name](const Valeur& arguments) { return m->call_tool(server, name, _sans_null(arguments)); };
  // Un serveur en erreur n'offre plus ses outils au modèle (jusqu'au rechargement, qui refait la liste).
  o->offert = [m, server] { return m->offre_outils(server); };
  return o;
}

std::vector<OutilPtr> outils_mcp(McpManager& manager) {
  std::vector<OutilPtr> r;
  for (const auto& info : manager.tools()) r.push_back(_fabriquer(manager, info));
  return r;
}

std::vector<OutilPtr> outils_mcp(const std::shared_ptr<McpManager>& manager) {
  if (!manager) return {};
  auto r = outils_mcp(*manager);
  // Chaque outil garde aussi le gestionnaire vivant.
  for (auto& o : r) {
    auto copie = std::make_shared<Outil>(*o);
    auto fn = copie->fn;
    // The captured shared_ptr is not read; holding it keeps the manager alive. `offert` still uses
    // its bare pointer, valid because the same descriptor carries this `fn`.
    copie->fn = [manager, fn](const Valeur& a) { return fn(a); };
    o = copie;
  }
  return r;
}

}  // namespace velmora::mcp
