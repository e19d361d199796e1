// Serveur MCP « streamable HTTP » scripté sur le faux serveur HTTP, et de quoi écrire ses réponses
// (événements de flux, résultats d'outil, requêtes du serveur).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "socle/json.hpp"

#include "fakes/serveur_http.hpp"

namespace velmora::test {

// Un événement « message » de flux portant `m` (avec son id s'il n'est pas vide).
std::string evenement(const std::string& id, const json::Valeur& m);
// Réponse JSON-RPC à `id` : un résultat d'outil fait d'un bloc de texte.
json::Valeur resultat_texte(const json::Valeur& id, const std::string& texte);
// Requête du serveur vers le client.
json::Valeur requete_serveur(const std::string& id, const std::string& methode);

// Serveur MCP scripté sur le faux serveur HTTP : poignée de main (une session « s<n> » par
// `initialize`), liste d'outils, fin de session ; `tools/call` et les GET au gré du test. Les réponses
// du client aux requêtes du serveur sont gardées dans `reponses_client`.
class ServeurMcp {
 public:
  using Appel = std::function<ReponseScriptee(const RequeteRecue&, const json::Valeur&)>;
  using Get = std::function<ReponseScriptee(const RequeteRecue&)>;

  explicit ServeurMcp(Appel appel, Get get = {}) : _appel(std::move(appel)), _get(std::move(get)) {
    faux.gestionnaire([this](const RequeteRecue& r) { return _traiter(r); });
  }

  // Les sessions ouvertes jusqu'ici ne sont plus connues : `reponse` leur est faite.
  void expirer(ReponseScriptee reponse) {
    std::lock_guard l(_m);
    _expiree = std::move(reponse);
    _valides.clear();
  }

  int initialisations() const {
    std::lock_guard l(_m);
    return _sessions;
  }

  std::vector<json::Valeur> reponses_client() const {
    std::lock_guard l(_m);
    return _reponses;
  }

  // Attend (au plus 10 s) `n` réponses du client.
  bool attendre_reponses(std::size_t n) {
    std::unique_lock l(_m);
    return _cv.wait_for(l, std::chrono::seconds(10), [&] { return _reponses.size() >= n; });
  }

  std::string url() const { return faux.url("/mcp"); }

  FauxServeurHttp faux;

 private:
  ReponseScriptee _traiter(const RequeteRecue& r) {
    if (r.methode == "DELETE") return ReponseScriptee::texte("", 200);
    if (r.methode == "GET") return _get ? _get(r) : ReponseScriptee::texte("", 405);
    auto m = json::Valeur::parse(r.corps);
    std::string session = r.entete("Mcp-Session-Id").value_or("");
    {
      std::unique_lock l(_m);
      if (m.value("method", "") == "initialize") {
        auto rep = ReponseScriptee::json(
            json::Valeur{{"jsonrpc", "2.0"},
                   {"id", m["id"]},
                   {"result", {{"protocolVersion", "2025-06-18"}, {"capabilities", {{"tools", json::Valeur::object()}}}}}}
                .dump());
        std::string id = "s" + std::to_string(++_sessions);
        _valides.insert(id);
        rep.entetes.emplace_back("Mcp-Session-Id", id);
        return rep;
      }
      if (!_valides.count(session)) return _expiree;
      if (!m.contains("method")) {
        _reponses.push_back(m);
        _cv.notify_all();
        return ReponseScriptee::texte("", 202);
      }
    }
    if (!m.contains("id")) return ReponseScriptee::texte("", 202);
    if (m["method"] == "tools/list")
      return ReponseScriptee::json(
          json::Valeur{{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", {{"tools", {{{"name", "t"}}}}}}}.dump());
    return _appel(r, m);
  }

  Appel _appel;
  Get _get;
  mutable std::mutex _m;
  std::condition_variable _cv;
  int _sessions = 0;
  std::set<std::string> _valides;
  ReponseScriptee _expiree = ReponseScriptee::texte("", 404);
  std::vector<json::Valeur> _reponses;
};


}  // namespace velmora::test
