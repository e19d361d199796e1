// Classement des échecs du modèle et indices pour l'utilisateur.
#include "agent/erreurs_modele.hpp"

#include <array>
#include <string_view>

#include "agent/fournisseur.hpp"
#include "socle/texte.hpp"

namespace velmora {

namespace {

// Sorts model failures into categories and picks a short hint for the user, without keeping any
// state. Evidence comes from the code carried by a CloudError and from fragments searched in the
// lowercased message, so the fragments must be written in lowercase. ask_error_hint tries the
// categories from most to least specific, and the first match wins.
constexpr std::array<std::string_view, 4> PHRASES_TROP_GROS = {
    "trop de messages", "trop volumineuse", "plafond de l'offre", "plafond par appel"};

constexpr std::array<std::string_view, 10> MARQUEURS_JSON_CASSE = {
    "invalid character",  "invalid json",      "jsondecode",           "unterminated string",
    "in string literal",  "in string escape",  "after object key",     "looking for beginning",
    "unexpected end of json", "control character"};

std::string message_bas(const std::exception& exc) { return texte::minuscules(exc.what()); }

bool contient(const std::string& s, std::string_view sous) { return s.find(sous) != std::string::npos; }

bool code_trop_gros(const std::string& code) {
  return code == "context_too_large" || code == "request_too_large";
}

bool message_serveur(const std::string& bas) {
  return contient(bas, "status code: 500") || contient(bas, "internal server error");
}

}  // namespace

std::string code_echec(const std::exception& exc) {
  // The pointer form of dynamic_cast yields null for another exception type, which then has an
  // empty code and is judged by its message alone.
  if (const auto* c = dynamic_cast<const CloudError*>(&exc)) return c->code;
  return "";
}

bool _contexte_trop_gros(const std::exception& exc) {
  if (code_trop_gros(code_echec(exc))) return true;
  std::string bas = message_bas(exc);
  for (auto p : PHRASES_TROP_GROS)
    if (contient(bas, p)) return true;
  return false;
}

bool _erreur_serveur(const std::exception& exc) { return message_serveur(message_bas(exc)); }

bool json_outil_invalide(const std::exception& exc) {
  std::string bas = message_bas(exc);
  bool marque = false;
  for (auto p : MARQUEURS_JSON_CASSE)
    if (contient(bas, p)) marque = true;
  // With status 500 or 400 a marker is enough. Otherwise the message must also mention json:
  // "unterminated string" alone is refused, "invalid json" is accepted.
  if (contient(bas, "status code: 500") || contient(bas, "status code: 400")) return marque;
  return marque && contient(bas, "json");
}

std::string ask_error_hint(const std::exception& exc, const std::string& model) {
  std::string code = code_echec(exc);
  std::string bas = message_bas(exc);
  if (code_trop_gros(code) || contient(bas, "trop de messages")) return "Ce prompt n'est pas décompté.";
  if (code == "invalid_tools") return "Trop d'outils MCP pour Cloud. /mcp tools puis /mcp disable <serveur>.";
  // Tested before the message text, so an unreachable cloud whose message says "timed out" does
  // not lead to the advice to start Ollama.
  if (code == "cloud_unreachable" || code == "cloud_disabled" || code == "auth_required")
    return "Le mode local reste disponible.";
  // Must precede the server test: a status 500 with "invalid character" matches both, and this
  // hint is the more precise one.
  if (json_outil_invalide(exc))
    return "Le modèle a cassé le JSON d'un outil. Réessaie avec des modifications plus courtes, ou change "
           "de modèle (/model).";
  if (message_serveur(bas)) return "Le serveur du modèle a refusé la requête. Réessaie, ou /reset si ça se répète.";
  if (contient(bas, "not found") || contient(bas, "404")) return "ollama pull " + model;
  if (contient(bas, "connection refused") || contient(bas, "connect") || contient(bas, "timed out"))
    return "Démarre Ollama (ollama serve), puis réessaie.";
  // An empty text means that no hint applies.
  return "";
}

}  // namespace velmora
