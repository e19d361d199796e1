/*
 * Runs a scripted HTTP or HTTPS server inside the test process, on a free loopback port. Every
 * routed request goes through one handler, which logs it, picks its answer in _choisir and sends
 * it whole or as a stream. The log, the script, the stop flag and the count of client
 * disconnections share one mutex, and one condition variable wakes both the waiting tests and the
 * pending answers. Answers can be changed while the server runs. Stopping raises the flag first,
 * so that delayed or blocked answers let go before the listening thread is joined.
 */
#include "fakes/serveur_http.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace velmora::test {

namespace {

bool egal_sans_casse(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal reads as many characters from b as a holds. The
  // casts matter too: tolower is undefined for a negative char, such as a byte of an accented
  // letter.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string> RequeteRecue::entete(std::string_view nom) const {
  // A repeated header keeps all its entries in entetes; the first one wins here.
  for (const auto& [k, v] : entetes)
    if (egal_sans_casse(k, nom)) return v;
  return std::nullopt;
}

ReponseScriptee ReponseScriptee::json(std::string corps, int statut) {
  ReponseScriptee r;
  r.statut = statut;
  r.corps = std::move(corps);
  return r;
}

ReponseScriptee ReponseScriptee::texte(std::string corps, int statut, std::string type) {
  ReponseScriptee r;
  r.statut = statut;
  r.type = std::move(type);
  r.corps = std::move(corps);
  return r;
}

ReponseScriptee ReponseScriptee::redirection(std::string cible, int statut) {
  ReponseScriptee r;
  r.statut = statut;
  r.type = "text/plain";
  r.entetes.emplace_back("Location", std::move(cible));
  return r;
}

ReponseScriptee ReponseScriptee::sse(std::vector<Morceau> morceaux) {
  ReponseScriptee r;
  // With an empty list the answer takes the ordinary path of the handler: an empty body of this
  // type, without streaming.
  r.type = "text/event-stream";
  r.morceaux = std::move(morceaux);
  return r;
}

FauxServeurHttp::FauxServeurHttp() : _serveur(std::make_unique<httplib::Server>()) { _demarrer(); }

FauxServeurHttp::FauxServeurHttp(const OptionsTls& tls)
    : _serveur(std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.cle.c_str())), _tls(true) {
  // Checked before _demarrer, while no thread exists yet that would have to be joined.
  if (!_serveur->is_valid()) throw std::runtime_error("faux serveur HTTPS : certificat ou clé invalide");
  _demarrer();
}

FauxServeurHttp::~FauxServeurHttp() { arreter(); }

void FauxServeurHttp::_demarrer() {
  auto traiter = [this](const httplib::Request& req, httplib::Response& res) {
    RequeteRecue r;
    r.methode = req.method;
    r.chemin = req.path;
    r.cible = req.target;
    for (const auto& [k, v] : req.params) r.parametres[k] = v;
    for (const auto& [k, v] : req.headers) {
      // cpp-httplib ajoute ces en-têtes de son côté : ils ne viennent pas du client.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      r.entetes.emplace_back(k, v);
    }
    r.corps = req.body;
    // Two requests with the same client port came over the same kept connection.
    r.port_client = req.remote_port;
    // The request is logged here, before any delay, so attendre_requetes can return while the
    // client is still waiting for its answer.
    ReponseScriptee rep = _choisir(r);
    if (rep.attente.count() > 0) {
      std::unique_lock<std::mutex> l(_verrou);
      // The predicate makes other notifications harmless: only a stop cuts the delay short.
      _cv.wait_for(l, rep.attente, [this] { return _arret; });
    }
    res.status = rep.statut;
    for (const auto& [k, v] : rep.entetes) res.set_header(k.c_str(), v);
    if (rep.morceaux.empty() && !rep.couper && !rep.bloquer && !rep.sans_fin) {
      res.set_content(rep.corps, rep.type.c_str());
      return;
    }
    // The library calls the provider after this handler has returned, so the answer must be owned
    // by the provider and not by this stack frame.
    auto partagee = std::make_shared<ReponseScriptee>(std::move(rep));
    auto fournir = [this, partagee](std::size_t, httplib::DataSink& sink) {
      // Envoie un morceau ; faux quand le serveur s'arrête ou que le client a coupé (compté).
      auto envoyer = [&](const Morceau& m) {
        {
          std::unique_lock<std::mutex> l(_verrou);
          // wait_for returns the predicate's value: true means the server is stopping, false that
          // the pause has run its course.
          if (_cv.wait_for(l, m.pause, [this] { return _arret; })) return false;
        }
        // A piece without bytes is a pure pause. A failed write means the connection is gone.
        if (m.octets.empty() || sink.write(m.octets.data(), m.octets.size())) return true;
        std::lock_guard<std::mutex> l(_verrou);
        // Connections broken by the server's own stop are not the client's doing and are left out
        // of the count.
        if (!_arret) ++_coupures;
        _cv.notify_all();
        return false;
      };
      // The pieces always go first; then one ending applies, in this order: endless, cut, blocked,
      // normal.
      for (const auto& m : partagee->morceaux)
        if (!envoyer(m)) return false;
      if (partagee->sans_fin) {
        // The same piece is sent again and again, with its pause each time, until the client
        // leaves or the server stops.
        while (envoyer(*partagee->sans_fin)) {
        }
        return false;
      }
      // Returning false without done() drops the connection with no final chunk, so the client
      // sees a truncated body.
      if (partagee->couper) return false;
      if (partagee->bloquer) {
        std::unique_lock<std::mutex> l(_verrou);
        _cv.wait(l, [this] { return _arret; });
        return false;
      }
      sink.done();
      return true;
    };
    // Sans fin : une longueur annoncée démesurée plutôt que des morceaux « chunked », que la bibliothèque
    // recopierait un à un (la mémoire du processus de test ne mesurerait plus que ces copies).
    if (partagee->sans_fin)
      res.set_content_provider(std::size_t{1} << 50, partagee->type,
                               [fournir](std::size_t o, std::size_t, httplib::DataSink& sink) { return fournir(o, sink); });
    else
      res.set_chunked_content_provider(partagee->type, fournir);
  };
  const std::string tout = ".*";
  // The library also sends HEAD requests to the Get handlers, with the method still reading
  // "HEAD"; _choisir relies on this.
  _serveur->Get(tout, traiter);
  _serveur->Post(tout, traiter);
  _serveur->Put(tout, traiter);
  _serveur->Patch(tout, traiter);
  _serveur->Delete(tout, traiter);
  _serveur->Options(tout, traiter);
  _serveur->set_keep_alive_timeout(1);
  // Une connexion gardée sert autant de requêtes que le client en envoie (le compte des connexions
  // se lit dans `port_client`).
  _serveur->set_keep_alive_max_count(100000);
  _serveur->set_read_timeout(2, 0);
  _serveur->set_write_timeout(2, 0);
  // Binding before the thread starts makes the port known as soon as the constructor returns.
  _port = _serveur->bind_to_any_port("127.0.0.1");
  if (_port <= 0) throw std::runtime_error("faux serveur HTTP : aucun port libre");
  _fil = std::thread([this] { _serveur->listen_after_bind(); });
  // stop() n'a d'effet qu'une fois la boucle d'écoute entrée : on l'attend avant de rendre la main.
  while (!_serveur->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FauxServeurHttp::arreter() {
  {
    std::lock_guard<std::mutex> l(_verrou);
    if (_arret && !_fil.joinable()) return;
    // The flag is set under the lock so that no waiter misses it between its test and its sleep.
    // The lock is released before the join, because handlers still finishing need it. A later call
    // finds the thread already joined and returns.
    _arret = true;
  }
  _cv.notify_all();
  if (_serveur) _serveur->stop();
  if (_fil.joinable()) _fil.join();
}

ReponseScriptee FauxServeurHttp::_choisir(const RequeteRecue& r) {
  // Copied under the lock and called outside it, so a handler may itself call repondre or requetes
  // without blocking on the mutex.
  std::function<ReponseScriptee(const RequeteRecue&)> g;
  {
    std::lock_guard<std::mutex> l(_verrou);
    _requetes.push_back(r);
    _cv.notify_all();
    auto it = _script.find({r.methode, r.chemin});
    // A HEAD request without a script of its own borrows the answer for GET, and uses it up in the
    // same way.
    if (it == _script.end() && r.methode == "HEAD") it = _script.find({"GET", r.chemin});
    if (it != _script.end() && !it->second.empty()) {
      ReponseScriptee rep = it->second.front();
      // The last answer is never removed: a sequence A, B gives A, B, B, B.
      if (it->second.size() > 1) it->second.pop_front();
      return rep;
    }
    g = _gestionnaire;
  }
  if (g) return g(r);
  return ReponseScriptee::texte("pas de réponse scriptée pour " + r.methode + " " + r.chemin, 404);
}

void FauxServeurHttp::repondre(const std::string& methode, const std::string& chemin, ReponseScriptee r) {
  std::lock_guard<std::mutex> l(_verrou);
  _script[{methode, chemin}] = std::deque<ReponseScriptee>{std::move(r)};
}

void FauxServeurHttp::repondre_suite(const std::string& methode, const std::string& chemin,
                                     std::vector<ReponseScriptee> suite) {
  std::lock_guard<std::mutex> l(_verrou);
  // Replaces what was scripted for this pair. An empty sequence hands the requests back to the
  // general handler or, without one, to the 404.
  _script[{methode, chemin}] = std::deque<ReponseScriptee>(suite.begin(), suite.end());
}

void FauxServeurHttp::gestionnaire(std::function<ReponseScriptee(const RequeteRecue&)> g) {
  std::lock_guard<std::mutex> l(_verrou);
  _gestionnaire = std::move(g);
}

void FauxServeurHttp::garder_connexions(int secondes) { _serveur->set_keep_alive_timeout(secondes); }

std::string FauxServeurHttp::url(std::string_view chemin) const {
  return std::string(_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(_port) + std::string(chemin);
}

std::vector<RequeteRecue> FauxServeurHttp::requetes() const {
  std::lock_guard<std::mutex> l(_verrou);
  return _requetes;
}

std::size_t FauxServeurHttp::nombre_requetes() const {
  std::lock_guard<std::mutex> l(_verrou);
  return _requetes.size();
}

std::optional<RequeteRecue> FauxServeurHttp::derniere() const {
  std::lock_guard<std::mutex> l(_verrou);
  if (_requetes.empty()) return std::nullopt;
  return _requetes.back();
}

bool FauxServeurHttp::attendre_requetes(std::size_t n, std::chrono::milliseconds delai) const {
  std::unique_lock<std::mutex> l(_verrou);
  // Counts from the last oublier_requetes, not from the start; returns false if n is not reached
  // in time.
  return _cv.wait_for(l, delai, [&] { return _requetes.size() >= n; });
}

std::size_t FauxServeurHttp::coupures_client() const {
  std::lock_guard<std::mutex> l(_verrou);
  return _coupures;
}

bool FauxServeurHttp::attendre_coupures(std::size_t n, std::chrono::milliseconds delai) const {
  std::unique_lock<std::mutex> l(_verrou);
  // Unlike the request log, this count is not cleared by oublier_requetes, so a test that reuses
  // the server must add to the earlier total.
  return _cv.wait_for(l, delai, [&] { return _coupures >= n; });
}

void FauxServeurHttp::oublier_requetes() {
  std::lock_guard<std::mutex> l(_verrou);
  _requetes.clear();
}

}  // namespace velmora::test
