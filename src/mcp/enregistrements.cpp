/*
 * Turns unvalidated server entries into trimmed text, where a non-empty url alone selects HTTP,
 * and builds the names tools are called by.
 */
#include "mcp/enregistrements.hpp"

#include "mcp/config.hpp"
#include "socle/texte.hpp"

namespace velmora::mcp {

std::string McpToolInfo::qualified() const {
  // McpManager::call_qualified compares against this exact string and takes the first match.
  return "mcp_" + normaliser_nom(server) + "_" + normaliser_nom(name);
}

std::string texte_membre(const json::Valeur& entree, const char* cle) {
  if (!entree.is_object()) return {};
  auto it = entree.find(cle);
  if (it == entree.end() || it->is_null()) return {};
  if (it->is_string() && it->get_ref<const std::string&>().empty()) return {};
  if ((it->is_array() || it->is_object()) && it->empty()) return {};
  return texte::trim(texte::texte_de(*it));
}

std::optional<std::string> url_http(const Entree& entree) {
  std::string url = texte_membre(entree, "url");
  // A url of only spaces was trimmed to empty, so transport_de answers "stdio".
  if (url.empty()) return std::nullopt;
  return url;
}

std::string transport_de(const json::Valeur& entree) { return url_http(entree) ? "http" : "stdio"; }

}  // namespace velmora::mcp
