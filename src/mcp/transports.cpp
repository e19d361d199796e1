/*
 * Client side of MCP over JSON-RPC: requests leave through a transport, and answers find their
 * caller by an integer id. `requete` files the callback in `_en_cours` and sends; `_recevoir`, the
 * send-failure callback or `_terminer_tout` then takes it out of the map before running it, so a
 * request ends once. `connecter` comes first, since it opens the transport and agrees on a version
 * before tools are listed or called. Once `_terminer_tout` has set `_fermee`, new requests fail at
 * once and notifications are dropped.
 */
#include "mcp/transports.hpp"

#include <set>

#include "socle/texte.hpp"
#include "version.hpp"

namespace velmora::mcp {

bool version_acceptee(const std::string& version) {
  static const std::set<std::string> connues{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05",
                                             "2024-10-07"};
  return connues.count(version) > 0;
}

std::string version_du_resultat(const Valeur& res) {
  if (res.is_object() && res.contains("protocolVersion") && res["protocolVersion"].is_string())
    return res["protocolVersion"].get<std::string>();
  return {};
}

std::optional<std::int64_t> id_entier(const Valeur& m) {
  auto it = m.find("id");
  if (it == m.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// Expects `id` and `method` to be present; `_recevoir` checks both before calling. The id goes
// back as received, so a text id works too.
Valeur reponse_a_requete_serveur(const Valeur& requete) {
  Valeur reponse = {{"jsonrpc", "2.0"}, {"id", requete["id"]}};
  if (requete["method"] == "ping")
    reponse["result"] = Valeur::object();
  else
    reponse["error"] = {{"code", -32601}, {"message", "Method not found"}};
  return reponse;
}

// Absent or malformed settings count as callable: `{"execution": {"taskSupport": "optional"}}`
// gives true, and `"required"` gives false.
bool outil_appelable(const Valeur& outil) {
  auto execution = outil.find("execution");
  if (execution == outil.end() || !execution->is_object()) return true;
  auto taches = execution->find("taskSupport");
  return taches == execution->end() || *taches != "required";
}

ClientSession::ClientSession(std::shared_ptr<Boucle> boucle, std::shared_ptr<Transport> transport)
    : _boucle(std::move(boucle)), _transport(std::move(transport)) {}

void ClientSession::connecter(Rappel fin, std::optional<Echeance> limite) {
  // The session owns the transport, which may keep these callbacks: a strong pointer here could
  // form a cycle that is never freed. `shared_from_this` needs the session to be held by a
  // shared_ptr already.
  std::weak_ptr<ClientSession> w = shared_from_this();
  Transport::Rappels r;
  r.message = [w](Valeur m) {
    if (auto s = w.lock()) s->_recevoir(std::move(m));
  };
  r.fermeture = [w](std::string cause) {
    if (auto s = w.lock()) s->_terminer_tout(cause);
  };
  r.faute = [w](std::string cause) {
    auto s = w.lock();
    if (s && s->_sur_faute) s->_sur_faute(cause);
  };
  _transport->ouvrir(std::move(r), [w, fin, limite](std::string erreur) {
    auto s = w.lock();
    if (!s) return fin(Issue::echec(CONNEXION_FERMEE));
    if (!erreur.empty()) return fin(Issue::echec(erreur));
    Valeur params = {{"protocolVersion", VERSION_PROTOCOLE},
                     {"capabilities", Valeur::object()},
                     {"clientInfo", {{"name", "velmora"}, {"version", version_compilee()}}}};
    s->requete(
        "initialize", std::move(params),
        [w, fin](Issue i) {
          auto s = w.lock();
          if (!i.ok() || !s) return fin(i.ok() ? Issue::echec(CONNEXION_FERMEE) : i);
          std::string version = version_du_resultat(*i.valeur);
          if (!version_acceptee(version))
            return fin(Issue::echec("version du protocole MCP non prise en charge : " +
                                    (version.empty() ? std::string("(aucune)") : version)));
          // The transport learns the version before the notification leaves, so that message
          // already goes out under the negotiated version.
          s->_transport->version_negociee(version);
          s->notifier("notifications/initialized", Valeur());
          fin(i);
        },
        limite);
  });
}

void ClientSession::requete(const std::string& methode, Valeur params, Rappel fin, std::optional<Echeance> limite) {
  // The callback runs before `requete` returns here, so callers must be ready for an immediate
  // answer.
  if (_fermee) return fin(Issue::echec(_cause_fermeture.empty() ? CONNEXION_FERMEE : _cause_fermeture));
  std::int64_t id = ++_prochain_id;
  // Filed before sending: a transport that fails during `envoyer` must already find the entry.
  _en_cours[id] = std::move(fin);
  Valeur m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", methode}, {"params", std::move(params)}};
  std::weak_ptr<ClientSession> w = shared_from_this();
  _transport->envoyer(
      m,
      [w, id](std::string erreur) {
        auto s = w.lock();
        if (!s) return;
        auto it = s->_en_cours.find(id);
        // The entry is gone when a response or a closure came first; the late failure is then
        // ignored.
        if (it == s->_en_cours.end()) return;
        auto f = std::move(it->second);
        s->_en_cours.erase(it);
        f(Issue::echec(erreur));
      },
      limite);
}

void ClientSession::notifier(const std::string& methode, Valeur params) {
  if (_fermee) return;
  Valeur m = {{"jsonrpc", "2.0"}, {"method", methode}};
  if (!params.is_null()) m["params"] = std::move(params);
  _transport->envoyer(m, [](std::string) {}, std::nullopt);
}

void ClientSession::lister_outils(Rappel fin, std::optional<Echeance> limite) {
  requete(
      "tools/list", Valeur::object(),
      [fin](Issue i) {
        if (i.ok()) {
          const Valeur& r = *i.valeur;
          // A missing or null `tools` passes as valid, so the caller must not assume an array. One
          // entry without a text `name` fails the whole list.
          bool valide = r.is_object() && (!r.contains("tools") || r["tools"].is_array() || r["tools"].is_null());
          if (valide && r.contains("tools") && r["tools"].is_array()) {
            for (const auto& t : r["tools"])
              if (!t.is_object() || !t.contains("name") || !t["name"].is_string()) valide = false;
          }
          if (!valide) return fin(Issue::echec("réponse tools/list invalide"));
        }
        fin(std::move(i));
      },
      limite);
}

void ClientSession::appeler_outil(const std::string& nom, Valeur arguments, Rappel fin,
                                  std::optional<Echeance> limite) {
  Valeur params = {{"name", nom}, {"arguments", std::move(arguments)}};
  requete(
      "tools/call", std::move(params),
      [fin](Issue i) {
        if (i.ok() && !i.valeur->is_object()) return fin(Issue::echec("réponse tools/call invalide"));
        fin(std::move(i));
      },
      limite);
}

void ClientSession::_recevoir(Valeur m) {
  if (m.is_array()) {
    for (auto& x : m) _recevoir(std::move(x));
    return;
  }
  if (!m.is_object()) return;
  if (m.contains("method")) {
    auto id = m.find("id");
    if (id == m.end() || id->is_null()) return;  // notification du serveur : rien à faire
    if (!_fermee) _transport->envoyer(reponse_a_requete_serveur(m), [](std::string) {}, std::nullopt);
    return;
  }
  auto id = id_entier(m);
  if (!id) return;
  auto it = _en_cours.find(*id);
  if (it == _en_cours.end()) return;
  auto f = std::move(it->second);
  // Removed before the call, because `f` may send a request or close the session, and both touch
  // the map.
  _en_cours.erase(it);
  auto err = m.find("error");
  if (err != m.end() && !err->is_null()) {
    std::string message;
    if (err->is_object() && err->contains("message")) message = texte::texte_de((*err)["message"]);
    if (message.empty()) {
      message = "erreur JSON-RPC";
      if (err->is_object() && err->contains("code")) message += " " + texte::texte_de((*err)["code"]);
    }
    return f(Issue::echec(message));
  }
  auto res = m.find("result");
  // A response with neither error nor result succeeds with a null value; `lister_outils` and
  // `appeler_outil` reject that themselves.
  f(Issue::reussite(res == m.end() ? Valeur() : std::move(*res)));
}

void ClientSession::_terminer_tout(const std::string& cause) {
  if (!_fermee) {
    _fermee = true;
    _cause_fermeture = cause;
  }
  // The map is emptied before the callbacks run: they may call `requete`, which sees `_fermee` and
  // fails without touching what is being walked.
  auto en_cours = std::move(_en_cours);
  _en_cours.clear();
  for (auto& [id, f] : en_cours) f(Issue::echec(cause));
}

void ClientSession::fermer(std::function<void()> fin) {
  // Pending requests fail first; a closure reported later by the transport finds the map empty and
  // leaves the recorded cause alone.
  _terminer_tout(CONNEXION_FERMEE);
  _transport->fermer(std::move(fin));
}

}  // namespace velmora::mcp
