/*
 * Sends one HTTP request and sorts the JSON-RPC messages that come back, in a single JSON body or
 * an SSE stream. The header callback decides which of the two applies, and the byte callback then
 * feeds the matching reader. Requests and notifications from the server go to livrer; a response
 * goes there only while the shared Registre still awaits its id. The registry also remembers event
 * ids under the same mutex, so that a replayed event is not delivered again while its id is
 * retained.
 */
#include "mcp/echange_http.hpp"

#include "mcp/message_json.hpp"
#include "socle/accumulateur.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora::mcp {

bool Registre::nouvel_evenement(const std::string& id) {
  std::lock_guard l(_m);
  if (!_evenements.insert(id).second) return false;
  _ordre_evenements.push_back(id);
  _octets_evenements += id.size();
  // The set answers lookups and the deque keeps arrival order, so the oldest ids leave first when
  // either limit is passed. An id longer than the byte limit is itself evicted at once, and the
  // call still returns true.
  while (_ordre_evenements.size() > MAX_EVENEMENTS_RETENUS || _octets_evenements > MAX_OCTETS_EVENEMENTS_RETENUS) {
    _octets_evenements -= _ordre_evenements.front().size();
    _evenements.erase(_ordre_evenements.front());
    _ordre_evenements.pop_front();
  }
  return true;
}

void Registre::attendre(std::int64_t id, std::shared_ptr<std::atomic<bool>> reveil) {
  std::lock_guard l(_m);
  _attendues[id] = std::move(reveil);
}

// Only the first response for an id finds it here, as the entry is then removed. When it came
// through an exchange other than its own, the flag passed to attendre is raised as well, if there
// is one.
bool Registre::prendre(std::int64_t id, bool par_son_flux) {
  std::lock_guard l(_m);
  auto it = _attendues.find(id);
  if (it == _attendues.end()) return false;
  if (!par_son_flux && it->second) it->second->store(true);
  _attendues.erase(it);
  return true;
}

bool Registre::attendue(std::int64_t id) const {
  std::lock_guard l(_m);
  return _attendues.count(id) > 0;
}

void Registre::oublier(std::int64_t id) {
  std::lock_guard l(_m);
  _attendues.erase(id);
}

void Registre::noter_retry(long ms) {
  std::lock_guard l(_m);
  _retry = ms;
}

std::optional<long> Registre::retry() const {
  std::lock_guard l(_m);
  return _retry;
}

std::string message_erreur_http(const std::string& corps) {
  auto v = ::velmora::json::parse(corps);
  if (!v || !v->is_object()) return {};
  auto err = v->find("error");
  if (err == v->end() || !err->is_object() || !err->contains("message")) return {};
  return texte::texte_de((*err)["message"]);
}

namespace {

// Lecture d'un échange : filtre et livre chaque message reçu.
class Lecture {
 public:
  Lecture(Registre& reg, const OptionsEchange& o, Echange& e) : _reg(reg), _o(o), _e(e) {}

  bool arret() const { return _arret; }

  bool evenement(const http::Evenement& ev) {
    ++_e.evenements;
    bool deja = false;
    // Done even for an event with blank data, which may carry nothing but its id; dernier_id also
    // moves on for an id already seen.
    if (ev.id_propre && !ev.id.empty()) {
      _e.dernier_id = ev.id;
      deja = !_reg.nouvel_evenement(ev.id);
    }
    if (!texte::est_blanc_seul(ev.data)) {
      json::Refus refus = json::Refus::illisible;
      auto v = lire_message(ev.data, &refus);
      if (v && (v->is_object() || v->is_array())) _message(std::move(*v), deja);
      if (!v && refus == json::Refus::trop_profond) _refuser(ev.data, deja);
    }
    return !_arret;
  }

  // Un corps JSON entier ; faux s'il n'en est pas un.
  bool corps(std::string_view texte) {
    json::Refus refus = json::Refus::illisible;
    auto v = lire_message(texte, &refus);
    if (!v && refus == json::Refus::trop_profond) return _refuser(texte, false);
    if (!v || !(v->is_object() || v->is_array())) return false;
    _message(std::move(*v), false);
    return true;
  }

 private:
  // Un message bien formé mais trop imbriqué pour être lu : la requête à laquelle il répond échoue
  // aussitôt. Quand son identifiant ne se lit pas, c'est celle qu'attend cet échange (un flux ou un
  // corps répond à sa requête) ; sur le flux autonome, il est écarté. Faux quand il n'a rien fait
  // échouer.
  bool _refuser(std::string_view texte, bool deja) {
    MessageRefuse r = examiner_refuse(texte);
    if (!r.reponse && r.illisible && _o.attendu) r.reponse = reponse_en_echec(*_o.attendu, MESSAGE_TROP_IMBRIQUE);
    if (!r.reponse) return false;
    _message(std::move(*r.reponse), deja);
    return true;
  }

  void _message(Valeur m, bool deja) {
    if (m.is_array()) {
      for (auto& x : m) _message(std::move(x), deja);
      return;
    }
    if (!m.is_object()) return;
    if (m.contains("method")) {
      // Requête ou notification du serveur : livrée une fois.
      if (!deja && _o.livrer) _o.livrer(std::move(m));
      return;
    }
    auto id = m.find("id");
    if (id == m.end()) return;
    // This response is set aside in the result, without going through livrer or the registry.
    if (_o.capture && id->is_string() && id->get<std::string>() == *_o.capture) {
      _e.capturee = std::move(m);
      return;
    }
    auto n = id_entier(m);
    if (!n) return;
    // Seeing the reply and delivering it are separate: reponse_vue is set even for a replayed
    // event or an id no longer awaited. _arret only stops further events, so the rest of a batch
    // is still handled.
    const bool la_mienne = _o.attendu && *n == *_o.attendu;
    if (la_mienne) {
      _e.reponse_vue = true;
      if (_o.arreter_a_la_reponse) _arret = true;
    }
    // Une réponse à une requête déjà finie (rejouée par une reprise) est écartée.
    if (!deja && _reg.prendre(*n, la_mienne) && _o.livrer) _o.livrer(std::move(m));
  }

  Registre& _reg;
  const OptionsEchange& _o;
  Echange& _e;
  bool _arret = false;
};

}  // namespace

Echange echanger(http::Connexion& c, http::Requete r, Registre& registre, const OptionsEchange& o) {
  Echange e;
  Lecture lecture(registre, o, e);
  // Chaque message est borné, un flux ne l'est pas : le flux autonome vit longtemps.
  http::LecteurSse lecteur(MAX_MESSAGE);
  Accumulateur corps(MAX_MESSAGE);
  r.max_corps = MAX_MESSAGE;
  bool deux_cents = false;
  auto sur_evenement = [&](const http::Evenement& ev) { return lecture.evenement(ev); };
  r.sur_entetes = [&](long statut, const http::Entetes& entetes) {
    deux_cents = statut >= 200 && statut < 300;
    std::string type;
    for (const auto& [nom, valeur] : entetes) {
      if (nom == "content-type") type = texte::minuscules(valeur);
      if (nom == "mcp-session-id" && deux_cents && o.session && !valeur.empty()) o.session(valeur);
    }
    // Searched inside the value, as parameters may follow the type, for example
    // "text/event-stream; charset=utf-8".
    e.flux = deux_cents && type.find("text/event-stream") != std::string::npos;
    if (o.sur_statut) o.sur_statut(statut);
  };
  e.reponse = http::flux_octets(c, r, [&](std::string_view morceau) {
    if (e.flux) {
      // A false from ajouter can also mean that sur_evenement asked to stop, hence the second
      // test.
      e.trop_gros = !lecteur.ajouter(morceau, sur_evenement) && lecteur.trop_gros();
      return !lecture.arret() && !e.trop_gros;
    }
    e.trop_gros = !corps.ajouter(morceau);
    return !e.trop_gros;
  });
  if (e.reponse.echec == http::Echec::trop_gros) e.trop_gros = true;
  // The reader is not finished off after a stop or an overflow, so no late event follows the
  // awaited reply.
  if (e.flux && !lecture.arret() && !e.trop_gros)
    e.trop_gros = !lecteur.terminer(sur_evenement) && lecteur.trop_gros();
  e.retry = lecteur.retry();
  if (e.retry) registre.noter_retry(*e.retry);
  if (e.reponse.ok() && !e.trop_gros && deux_cents && !e.flux) {
    const std::string texte = corps.prendre();
    // A blank body, common with status 202, is valid and carries no message.
    if (!texte::est_blanc_seul(texte)) e.corps_invalide = !lecture.corps(texte);
  }
  return e;
}

}  // namespace velmora::mcp
