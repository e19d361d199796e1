// Aides des tests qui lancent le vrai programme `velmora` : environnement propre (HOME temporaire, aucun
// réglage VELMORA_*, OLLAMA_* ni budget hérité), faux serveur Ollama et réponses scriptées de /api/chat.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/serveur_http.hpp"
#include "outils/fixtures.hpp"
#include "socle/json.hpp"
#include "socle/processus.hpp"

namespace velmora::test {

// Réponse /api/chat d'Ollama : un texte seul.
inline ReponseScriptee reponse_texte(const std::string& contenu) {
  json::Valeur r = {{"model", "m"}, {"done", true}, {"message", {{"role", "assistant"}, {"content", contenu}}}};
  return ReponseScriptee::json(json::dumps(r));
}

// Réponse /api/chat d'Ollama : un appel d'outil natif.
inline ReponseScriptee reponse_outil(const std::string& nom, const json::Valeur& arguments) {
  json::Valeur appel = {{"function", {{"name", nom}, {"arguments", arguments}}}};
  json::Valeur r = {
      {"model", "m"},
      {"done", true},
      {"message", {{"role", "assistant"}, {"content", ""}, {"tool_calls", json::Valeur::array({appel})}}}};
  return ReponseScriptee::json(json::dumps(r));
}

// L'environnement du programme lancé : celui du test sans les réglages du produit, avec HOME et le
// serveur de modèles donnés.
inline processus::Environnement env_velmora(const fs::path& home, const std::string& hote,
                                           const std::map<std::string, std::string>& extra = {}) {
  processus::Environnement e = processus::environnement_courant();
  for (auto it = e.begin(); it != e.end();) {
    const std::string& k = it->first;
    const bool produit = k.rfind("VELMORA_", 0) == 0 || k.rfind("OLLAMA_", 0) == 0 || k.rfind("XDG_", 0) == 0 ||
                         k == "MAX_TOOL_ROUNDS" || k == "CONTEXT_CHAR_BUDGET" || k == "ASK_CHAR_BUDGET" ||
                         k == "MAX_MESSAGES_ENVOI" || k == "MAX_MALFORMED_RETRIES" || k == "MAX_CONTEXT_RETRIES" ||
                         k == "NO_COLOR";
    it = produit ? e.erase(it) : std::next(it);
  }
  e["HOME"] = home.string();
  e["OLLAMA_HOST"] = hote;
  e["VELMORA_SANDBOX"] = "0";
  e["VELMORA_SECRET_STORE"] = "file";
  for (const auto& [k, v] : extra) e[k] = v;
  return e;
}

// Lance `velmora args` dans `dossier` avec `entree` sur son entrée standard ; attend sa fin (60 s au plus).
inline processus::Resultat lancer_velmora(const std::vector<std::string>& args, const fs::path& dossier,
                                          const processus::Environnement& env, std::optional<std::string> entree = {}) {
  processus::Options o;
  o.argv = {VELMORA_BINAIRE};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = dossier.string();
  o.env = env;
  o.entree = std::move(entree);
  o.delai = std::chrono::seconds(60);
  return processus::executer(o);
}

}  // namespace velmora::test
