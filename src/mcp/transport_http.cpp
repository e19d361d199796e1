#include "mcp/transport_http.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <pthread.h>

#include "mcp/echange_http.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora::mcp {

using namespace std::chrono;

namespace {

constexpr const char* REPONSE_ABSENTE = "réponse MCP absente";
constexpr auto DELAI_CONNEXION = seconds(30);
constexpr auto DELAI_FIN_DE_SESSION = seconds(5);
// Sans échéance donnée, une reprise s'arrête au bout de ce temps.
constexpr auto ECHEANCE_PAR_DEFAUT = seconds(120);
// Une reprise va un peu au-delà de l'échéance de l'appel : l'attente de l'appelant, bornée par la même
// échéance, a alors déjà pris fin et rapporte elle-même le délai dépassé.
constexpr auto MARGE_REPRISE = seconds(1);
// Reconnexions sans le moindre progrès avant d'abandonner (reprise, flux autonome).
constexpr int MAX_ECHECS = 2;
// Délai de reconnexion sans `retry` du serveur : 1 s, puis ×1,5 à chaque échec, au plus 30 s.
constexpr auto PAUSE_INITIALE = milliseconds(1000);
constexpr auto PAUSE_MAX = seconds(30);
// Un flux autonome resté ouvert au moins ce temps compte comme un progrès, même sans événement.
constexpr auto DUREE_FLUX_UTILE = seconds(30);
// Attente d'un fil qui finit de lire un flux déjà répondu, avant d'ouvrir une connexion de plus.
constexpr auto ATTENTE_FIL_LIBRE = milliseconds(50);
// Période de vérification d'un drapeau d'arrêt pendant une pause.
constexpr auto PERIODE_ARRET = milliseconds(25);

// Ce que le transport partage avec ses fils (immuable une fois le transport ouvert).
struct Commun {
  std::string url;
  std::optional<std::string> ca;
  std::shared_ptr<Registre> registre = std::make_shared<Registre>();
  std::function<void(Valeur)> livrer;               // vers la session, sur la boucle
  std::function<void(const std::string&)> session;  // en-tête Mcp-Session-Id, vers la boucle
};

struct Resultat;

// Un message à envoyer par POST, ou la fin de session (DELETE).
struct Travail {
  bool fin_de_session = false;
  std::string corps;
  std::string methode;                   // méthode du message (vide pour une réponse)
  std::optional<std::int64_t> id;        // requête dont la réponse est attendue
  std::optional<std::string> capture;    // requête du transport lui-même (id texte) : réponse gardée
  bool interne = false;                  // envoyé par le transport lui-même (nouvelle session, fin)
  bool renvoye = false;                  // déjà renvoyé après une session expirée
  std::function<void(std::string)> echec;
  // Pour un travail du transport lui-même : ce qui suit, sur la boucle, avec le résultat.
  std::function<void(const Resultat&)> suite;
  std::optional<Echeance> limite;
  http::Entetes entetes;                 // posés au départ : personnalisés, session, version
  std::optional<std::string> session;    // id de session envoyé
  // Levé par la fermeture du transport, ou quand la réponse est arrivée par un autre flux.
  std::shared_ptr<std::atomic<bool>> arret = std::make_shared<std::atomic<bool>>(false);
  bool repondu = false;  // sa réponse est livrée : son fil se libère dès la fin du flux
};

struct Resultat {
  enum class Sorte { ok, echec, session_expiree };
  Sorte sorte = Sorte::ok;
  std::string erreur;
  std::optional<Valeur> capturee;
  static Resultat reussite() { return {}; }
  static Resultat rate(std::string e) { return {Sorte::echec, std::move(e), {}}; }
};

std::string en_minuscules_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Pause avant une reconnexion : `retry` du serveur, sinon 1 s × 1,5^échecs, au plus 30 s.
milliseconds pause_avant(std::optional<long> retry, int echecs) {
  if (retry) return milliseconds(std::max(0L, *retry));
  double ms = static_cast<double>(PAUSE_INITIALE.count()) * std::pow(1.5, echecs);
  return milliseconds(static_cast<long long>(std::min(ms, static_cast<double>(milliseconds(PAUSE_MAX).count()))));
}

// Attend `duree` sauf si `arret` est levé entre-temps ; faux dans ce cas.
bool pauser(const std::atomic<bool>& arret, milliseconds duree) {
  const auto fin = steady_clock::now() + duree;
  while (!arret.load()) {
    auto reste = fin - steady_clock::now();
    if (reste <= steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(reste, PERIODE_ARRET));
  }
  return false;
}

// Fils de travail : nommés, et sans SIGPIPE (une écriture sur une connexion fermée échoue, simplement).
void preparer_fil() {
  ::pthread_setname_np(::pthread_self(), "velmora-mcp-h");
  sigset_t bloques;
  sigemptyset(&bloques);
  sigaddset(&bloques, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &bloques, nullptr);
}

bool succes(const Echange& e) { return e.reponse.ok() && e.reponse.statut >= 200 && e.reponse.statut < 300; }

// Le serveur ne connaît plus la session envoyée : 404, ou 400 dont le message parle de session.
bool session_inconnue(const Echange& e) {
  if (!e.reponse.ok()) return false;
  if (e.reponse.statut == 404) return true;
  if (e.reponse.statut != 400) return false;
  return en_minuscules_ascii(message_erreur_http(e.reponse.corps)).find("session") != std::string::npos;
}

std::string texte_echec_http(const Echange& e) {
  if (!e.reponse.ok()) return "erreur HTTP : " + e.reponse.message;
  std::string t = "erreur HTTP " + std::to_string(e.reponse.statut);
  std::string m = message_erreur_http(e.reponse.corps);
  if (!m.empty()) t += " : " + m;
  return t;
}

// Reprend par GET + Last-Event-ID le flux d'une requête coupé avant sa réponse.
Resultat reprendre(Travail& t, http::Connexion& c, const Commun& k, const Echange& coupe) {
  Registre& reg = *k.registre;
  auto repondu = [&](const Echange& e) { return e.reponse_vue || !reg.attendue(*t.id); };
  std::string dernier = coupe.dernier_id;
  std::optional<long> retry = coupe.retry ? coupe.retry : reg.retry();
  const Echeance limite = (t.limite ? *t.limite : steady_clock::now() + ECHEANCE_PAR_DEFAUT) + MARGE_REPRISE;
  int echecs = 0;
  for (;;) {
    auto pause = pause_avant(retry, echecs);
    if (steady_clock::now() + pause >= limite) return Resultat::rate(REPONSE_ABSENTE);
    if (!pauser(*t.arret, pause)) break;
    http::Requete r;
    r.methode = "GET";
    r.url = k.url;
    r.ca = k.ca;
    r.entetes = t.entetes;
    r.entetes.emplace_back("Accept", "text/event-stream");
    r.entetes.emplace_back("Last-Event-ID", dernier);
    r.delai_connexion = DELAI_CONNEXION;
    r.delai = duration_cast<milliseconds>(limite - steady_clock::now());
    r.annulation = t.arret.get();
    OptionsEchange o;
    o.attendu = t.id;
    o.arreter_a_la_reponse = true;
    o.livrer = k.livrer;
    Echange e = echanger(c, std::move(r), reg, o);
    if (repondu(e)) return Resultat::reussite();
    if (t.arret->load()) break;
    if (e.retry) retry = e.retry;
    if (succes(e) && !e.dernier_id.empty() && e.dernier_id != dernier) {
      dernier = e.dernier_id;  // des événements sont passés : on repart de là
      echecs = 0;
      continue;
    }
    // Refus du serveur (GET non offert, session inconnue…) : aucun chemin de retour.
    if (e.reponse.ok() && e.reponse.statut >= 400 && e.reponse.statut < 500) return Resultat::rate(REPONSE_ABSENTE);
    if (++echecs >= MAX_ECHECS) return Resultat::rate(REPONSE_ABSENTE);
  }
  if (!reg.attendue(*t.id)) return Resultat::reussite();
  return Resultat::rate(CONNEXION_FERMEE);
}

// Envoie un message (ou la fin de session) et lit ce qui revient, reprise comprise.
Resultat executer(Travail& t, http::Connexion& c, const Commun& k) {
  http::Requete r;
  r.url = k.url;
  r.ca = k.ca;
  r.entetes = t.entetes;
  r.delai_connexion = DELAI_CONNEXION;
  r.annulation = t.arret.get();
  if (t.fin_de_session) {
    r.methode = "DELETE";
    r.delai = DELAI_FIN_DE_SESSION;
    http::appeler(c, r);  // son échec ne change rien
    return Resultat::reussite();
  }
  r.methode = "POST";
  r.entetes.emplace_back("Content-Type", "application/json");
  r.entetes.emplace_back("Accept", "application/json, text/event-stream");
  r.corps = t.corps;
  OptionsEchange o;
  o.attendu = t.id;
  o.capture = t.capture;
  o.livrer = k.livrer;
  if (t.methode == "initialize") o.session = k.session;  // l'id de session vient avec InitializeResult
  Registre& reg = *k.registre;
  Echange e = echanger(c, std::move(r), reg, o);
  if (t.capture && e.capturee) {
    Resultat res;
    res.capturee = std::move(e.capturee);
    return res;
  }
  if (t.id && (e.reponse_vue || !reg.attendue(*t.id))) return Resultat::reussite();
  if (t.arret->load()) return Resultat::rate(CONNEXION_FERMEE);
  const bool a_reprendre = t.id && !e.dernier_id.empty();
  if (!e.reponse.ok()) return a_reprendre ? reprendre(t, c, k, e) : Resultat::rate(texte_echec_http(e));
  if (!succes(e)) {
    if (t.session && !t.interne && session_inconnue(e))
      return {Resultat::Sorte::session_expiree, texte_echec_http(e), {}};
    return Resultat::rate(texte_echec_http(e));
  }
  if (!t.id && !t.capture) return Resultat::reussite();
  if (e.corps_invalide) return Resultat::rate("réponse MCP invalide");
  if (a_reprendre) return reprendre(t, c, k, e);
  return Resultat::rate(REPONSE_ABSENTE);
}

// ---------------------------------------------------------------------------------------------
// Un fil de travail et sa connexion gardée : il fait un travail à la fois.

class Ouvrier : public std::enable_shared_from_this<Ouvrier> {
 public:
  using Rendre = std::function<void(std::shared_ptr<Ouvrier>, std::shared_ptr<Travail>, Resultat)>;

  // Démarre le fil ; `rendre` reçoit chaque résultat (sur ce fil), `fin` est appelé quand il finit,
  // sa connexion fermée.
  static std::shared_ptr<Ouvrier> lancer(std::shared_ptr<const Commun> commun, Rendre rendre,
                                         std::function<void()> fin) {
    auto o = std::make_shared<Ouvrier>();
    std::thread([o, commun = std::move(commun), rendre = std::move(rendre), fin = std::move(fin)] {
      preparer_fil();
      {
        http::Connexion connexion;
        for (;;) {
          std::shared_ptr<Travail> t;
          {
            std::unique_lock l(o->_m);
            o->_cv.wait(l, [&] { return o->_travail || o->_arret; });
            if (!o->_travail) break;
            t = std::move(o->_travail);
            o->_travail.reset();
          }
          Resultat r = executer(*t, connexion, *commun);
          rendre(o, std::move(t), std::move(r));
        }
      }
      fin();
    }).detach();
    return o;
  }

  void confier(std::shared_ptr<Travail> t) {
    {
      std::lock_guard l(_m);
      _travail = std::move(t);
    }
    _cv.notify_one();
  }

  // Le fil finit après son travail en cours.
  void arreter() {
    {
      std::lock_guard l(_m);
      _arret = true;
    }
    _cv.notify_one();
  }

 private:
  std::mutex _m;
  std::condition_variable _cv;
  std::shared_ptr<Travail> _travail;
  bool _arret = false;
};

// ---------------------------------------------------------------------------------------------
// Le flux autonome du serveur (GET), rouvert quand il se termine, sur son propre fil.

class FluxAutonome {
 public:
  static std::shared_ptr<FluxAutonome> lancer(std::shared_ptr<const Commun> commun, http::Entetes entetes,
                                              std::function<void()> fin) {
    auto f = std::make_shared<FluxAutonome>();
    std::thread([f, commun = std::move(commun), entetes = std::move(entetes), fin = std::move(fin)] {
      preparer_fil();
      f->_tourner(*commun, entetes);
      fin();
    }).detach();
    return f;
  }

  void arreter() { _arret.store(true); }

 private:
  void _tourner(const Commun& k, const http::Entetes& entetes) {
    http::Connexion c;
    std::string dernier;
    int echecs = 0;
    while (!_arret.load()) {
      http::Requete r;
      r.methode = "GET";
      r.url = k.url;
      r.ca = k.ca;
      r.entetes = entetes;
      r.entetes.emplace_back("Accept", "text/event-stream");
      if (!dernier.empty()) r.entetes.emplace_back("Last-Event-ID", dernier);
      r.delai_connexion = DELAI_CONNEXION;
      r.annulation = &_arret;
      OptionsEchange o;
      o.livrer = k.livrer;
      const auto debut = steady_clock::now();
      Echange e = echanger(c, std::move(r), *k.registre, o);
      if (_arret.load()) break;
      // 405 : pas de flux offert ; tout autre refus (session inconnue…) : inutile d'insister.
      if (e.reponse.ok() && e.reponse.statut >= 400 && e.reponse.statut < 500) break;
      bool progres = false;
      if (succes(e)) {
        if (!e.dernier_id.empty()) dernier = e.dernier_id;
        progres = e.evenements > 0 || steady_clock::now() - debut >= DUREE_FLUX_UTILE;
      }
      echecs = progres ? 0 : echecs + 1;
      if (echecs > MAX_ECHECS) break;
      if (!pauser(_arret, pause_avant(e.retry ? e.retry : k.registre->retry(), echecs))) break;
    }
  }

  std::atomic<bool> _arret{false};
};

// ---------------------------------------------------------------------------------------------

class TransportHttp : public Transport, public std::enable_shared_from_this<TransportHttp> {
 public:
  TransportHttp(std::shared_ptr<Boucle> b, ParametresHttp p) : _boucle(std::move(b)), _p(std::move(p)) {}

  ~TransportHttp() override {
    for (const auto& t : _en_vol) t->arret->store(true);
    for (const auto& o : _ouvriers) o->arreter();
    if (_flux) _flux->arreter();
  }

  void ouvrir(Rappels r, std::function<void(std::string)> pret) override {
    _rappels = std::move(r);
    auto commun = std::make_shared<Commun>();
    commun->url = _p.url;
    commun->ca = _p.ca;
    std::weak_ptr<TransportHttp> w = shared_from_this();
    auto boucle = _boucle;
    commun->livrer = [w, boucle](Valeur m) {
      boucle->poster([w, m = std::move(m)]() mutable {
        if (auto s = w.lock()) s->_livrer(std::move(m));
      });
    };
    commun->session = [w, boucle](const std::string& id) {
      boucle->poster([w, id] {
        if (auto s = w.lock(); s && !s->_ferme) s->_session = id;
      });
    };
    _commun = std::move(commun);
    pret({});
  }

  void version_negociee(const std::string& v) override { _version = v; }

  void envoyer(const Valeur& message, std::function<void(std::string)> echec, std::optional<Echeance> limite) override {
    if (_ferme || !_commun) {
      if (echec) echec(CONNEXION_FERMEE);
      return;
    }
    auto t = std::make_shared<Travail>();
    t->corps = ::velmora::json::dumps(message);
    if (message.is_object() && message.contains("method") && message["method"].is_string()) {
      t->methode = message["method"].get<std::string>();
      t->id = id_entier(message);
      // Gardés pour ouvrir une nouvelle session si celle-ci expire.
      if (t->methode == "initialize" && message.contains("params")) _params_initialize = message["params"];
    }
    t->echec = std::move(echec);
    t->limite = limite;
    _file.push_back(std::move(t));
    _pomper();
  }

  void fermer(std::function<void()> fin) override {
    if (_ferme) {
      if (fin) fin();
      return;
    }
    _ferme = true;
    _fin = std::move(fin);
    for (const auto& t : _en_vol) t->arret->store(true);
    std::deque<std::shared_ptr<Travail>> abandon;
    abandon.swap(_file);
    for (auto& t : _a_renvoyer) abandon.push_back(std::move(t));
    _a_renvoyer.clear();
    for (auto& t : _attente_fil) abandon.push_back(std::move(t));
    _attente_fil.clear();
    for (auto& t : abandon)
      if (t->echec) t->echec(CONNEXION_FERMEE);
    _arreter_flux();
    if (_session && _commun) {
      // Fin de session annoncée au serveur, puis les fils s'arrêtent.
      auto t = std::make_shared<Travail>();
      t->fin_de_session = true;
      t->interne = true;
      std::weak_ptr<TransportHttp> w = shared_from_this();
      t->suite = [w](const Resultat&) {
        if (auto s = w.lock()) s->_arreter_ouvriers();
      };
      _lancer(std::move(t));
    } else {
      _arreter_ouvriers();
    }
    _verifier_fin();
  }

 private:
  http::Entetes _entetes() const {
    http::Entetes e = _p.entetes;
    if (_session) e.emplace_back("Mcp-Session-Id", *_session);
    if (!_version.empty()) e.emplace_back("MCP-Protocol-Version", _version);
    return e;
  }

  // Envoie ce qui attend, dans l'ordre : une notification (ou une réponse) en vol retient les messages
  // suivants (p. ex. « initialized » part avant « tools/list ») ; les requêtes partent côte à côte.
  void _pomper() {
    while (!_ferme && !_bloque && !_renouvellement && !_file.empty()) {
      auto t = std::move(_file.front());
      _file.pop_front();
      _lancer(std::move(t));
    }
  }

  void _livrer(Valeur m) {
    if (_ferme || !_rappels.message) return;
    if (!m.contains("method"))
      if (auto id = id_entier(m))
        for (const auto& t : _en_vol)
          if (t->id == id) t->repondu = true;
    _rappels.message(std::move(m));
  }

  void _lancer(std::shared_ptr<Travail> t) {
    t->entetes = _entetes();
    t->session = _session;
    if (t->id) _commun->registre->attendre(*t->id, t->arret);
    if (!t->id && !t->interne) _bloque = true;
    _confier(std::move(t));
  }

  // Donne le travail à un fil libre. Quand aucun ne l'est mais qu'un fil a déjà livré sa réponse (il
  // finit de lire son flux), le travail l'attend un court instant plutôt que d'ouvrir une connexion de
  // plus ; une réponse à une requête du serveur pendant un appel, elle, part aussitôt sur un autre fil.
  void _confier(std::shared_ptr<Travail> t) {
    std::shared_ptr<Ouvrier> o;
    if (!_libres.empty()) {
      o = std::move(_libres.back());
      _libres.pop_back();
    } else if (std::any_of(_en_vol.begin(), _en_vol.end(), [](const auto& v) { return v->repondu; })) {
      _attente_fil.push_back(std::move(t));
      if (!_minuterie_attente) {
        std::weak_ptr<TransportHttp> w = shared_from_this();
        _minuterie_attente = true;
        _boucle->minuterie(ATTENTE_FIL_LIBRE, [w] {
          if (auto s = w.lock()) s->_fin_attente_fil();
        });
      }
      return;
    } else {
      o = _nouvel_ouvrier();
    }
    _en_vol.insert(t);
    o->confier(std::move(t));
  }

  // Le court instant est passé : les travaux qui attendent encore un fil en ont un nouveau.
  void _fin_attente_fil() {
    _minuterie_attente = false;
    auto attente = std::move(_attente_fil);
    _attente_fil.clear();
    for (auto& t : attente) {
      if (!_libres.empty()) {
        _confier(std::move(t));
        continue;
      }
      _en_vol.insert(t);
      _nouvel_ouvrier()->confier(std::move(t));
    }
  }

  std::shared_ptr<Ouvrier> _nouvel_ouvrier() {
    std::weak_ptr<TransportHttp> w = shared_from_this();
    auto boucle = _boucle;
    auto o = Ouvrier::lancer(
        _commun,
        [w, boucle](std::shared_ptr<Ouvrier> o, std::shared_ptr<Travail> t, Resultat r) {
          boucle->poster([w, o = std::move(o), t = std::move(t), r = std::move(r)]() mutable {
            if (auto s = w.lock()) s->_fini(std::move(o), std::move(t), std::move(r));
          });
        },
        [w, boucle] { boucle->poster([w] { if (auto s = w.lock()) s->_fil_fini(); }); });
    ++_fils;
    _ouvriers.push_back(o);
    return o;
  }

  void _fil_fini() {
    --_fils;
    _verifier_fin();
  }

  void _fini(std::shared_ptr<Ouvrier> o, std::shared_ptr<Travail> t, Resultat r) {
    _en_vol.erase(t);
    if (!_attente_fil.empty()) {
      auto suivant = std::move(_attente_fil.front());
      _attente_fil.pop_front();
      _en_vol.insert(suivant);
      o->confier(std::move(suivant));
    } else {
      _libres.push_back(std::move(o));
    }
    if (!t->id && !t->interne) _bloque = false;
    if (t->suite) {
      t->suite(std::move(r));
    } else if (r.sorte == Resultat::Sorte::ok) {
      if (t->methode == "notifications/initialized") _ouvrir_flux();
    } else if (r.sorte == Resultat::Sorte::session_expiree && t->id && !t->renvoye && !_ferme) {
      _session_expiree(std::move(t));
    } else {
      if (t->id) _commun->registre->oublier(*t->id);
      if (t->echec) t->echec(r.erreur);
    }
    _pomper();
    _verifier_fin();
  }

  // La requête `t` est revenue en 404 (session inconnue) : nouvelle session une fois, puis renvoi.
  void _session_expiree(std::shared_ptr<Travail> t) {
    t->renvoye = true;
    if (t->session != _session) {
      // Une nouvelle session est déjà ouverte (ou en cours d'ouverture) : il suffit de renvoyer.
      _file.push_front(std::move(t));
      return;
    }
    _a_renvoyer.push_back(std::move(t));
    if (!_renouvellement) _renouveler();
  }

  void _renouveler() {
    _renouvellement = true;
    _session.reset();
    _version.clear();
    _arreter_flux();
    if (!_params_initialize) return _fin_renouvellement("réponse MCP absente");
    auto t = std::make_shared<Travail>();
    t->interne = true;
    t->methode = "initialize";
    t->capture = "velmora-session-" + std::to_string(++_renouvellements);
    Valeur m = {{"jsonrpc", "2.0"}, {"id", *t->capture}, {"method", "initialize"}, {"params", *_params_initialize}};
    t->corps = ::velmora::json::dumps(m);
    std::weak_ptr<TransportHttp> w = shared_from_this();
    t->suite = [w](const Resultat& r) {
      if (auto s = w.lock()) s->_apres_initialize(r);
    };
    _lancer(std::move(t));
  }

  void _apres_initialize(const Resultat& r) {
    if (_ferme) return;
    if (r.sorte != Resultat::Sorte::ok) return _fin_renouvellement(r.erreur);
    if (!r.capturee) return _fin_renouvellement(REPONSE_ABSENTE);
    const Valeur& m = *r.capturee;
    if (m.contains("error") && !m["error"].is_null()) {
      std::string message = m["error"].is_object() && m["error"].contains("message")
                                ? texte::texte_de(m["error"]["message"])
                                : std::string("erreur JSON-RPC");
      return _fin_renouvellement(message);
    }
    std::string version = version_du_resultat(m.contains("result") ? m["result"] : Valeur());
    if (!version_acceptee(version))
      return _fin_renouvellement("version du protocole MCP non prise en charge : " +
                                 (version.empty() ? std::string("(aucune)") : version));
    _version = version;
    auto t = std::make_shared<Travail>();
    t->interne = true;
    t->methode = "notifications/initialized";
    t->corps = ::velmora::json::dumps(Valeur{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    std::weak_ptr<TransportHttp> w = shared_from_this();
    t->suite = [w](const Resultat& r) {
      auto s = w.lock();
      if (!s) return;
      s->_fin_renouvellement(r.sorte == Resultat::Sorte::ok ? std::string() : r.erreur);
      if (r.sorte == Resultat::Sorte::ok) s->_ouvrir_flux();
    };
    _lancer(std::move(t));
  }

  // Fin d'une ouverture de session : les requêtes en attente repartent, ou échouent avec `erreur`.
  void _fin_renouvellement(const std::string& erreur) {
    _renouvellement = false;
    auto a_renvoyer = std::move(_a_renvoyer);
    _a_renvoyer.clear();
    if (erreur.empty()) {
      for (auto it = a_renvoyer.rbegin(); it != a_renvoyer.rend(); ++it) _file.push_front(std::move(*it));
    } else {
      for (auto& t : a_renvoyer) {
        if (t->id) _commun->registre->oublier(*t->id);
        if (t->echec) t->echec("session MCP expirée, nouvelle session impossible : " + erreur);
      }
    }
    _pomper();
  }

  void _ouvrir_flux() {
    if (_ferme || _flux || _renouvellement) return;
    std::weak_ptr<TransportHttp> w = shared_from_this();
    auto boucle = _boucle;
    _flux = FluxAutonome::lancer(_commun, _entetes(), [w, boucle] {
      boucle->poster([w] { if (auto s = w.lock()) s->_fil_fini(); });
    });
    ++_fils;
  }

  void _arreter_flux() {
    if (_flux) _flux->arreter();
    _flux.reset();
  }

  void _arreter_ouvriers() {
    _ouvriers_arretes = true;
    for (const auto& o : _ouvriers) o->arreter();
    _verifier_fin();
  }

  void _verifier_fin() {
    if (_ferme && _ouvriers_arretes && _fils <= 0 && _fin) {
      auto f = std::move(_fin);
      _fin = nullptr;
      f();
    }
  }

  std::shared_ptr<Boucle> _boucle;
  ParametresHttp _p;
  Rappels _rappels;
  std::shared_ptr<Commun> _commun;
  std::optional<std::string> _session;
  std::string _version;
  std::optional<Valeur> _params_initialize;
  std::deque<std::shared_ptr<Travail>> _file;        // messages en attente d'envoi, dans l'ordre
  std::set<std::shared_ptr<Travail>> _en_vol;
  std::vector<std::shared_ptr<Ouvrier>> _ouvriers;   // tous les fils de travail
  std::vector<std::shared_ptr<Ouvrier>> _libres;     // ceux qui n'ont pas de travail
  std::deque<std::shared_ptr<Travail>> _attente_fil;  // attendent qu'un fil se libère
  bool _minuterie_attente = false;
  std::shared_ptr<FluxAutonome> _flux;
  int _fils = 0;                                     // fils encore vivants (ouvriers et flux)
  bool _bloque = false;
  bool _renouvellement = false;
  std::deque<std::shared_ptr<Travail>> _a_renvoyer;  // requêtes qui attendent la nouvelle session
  int _renouvellements = 0;
  bool _ferme = false;
  bool _ouvriers_arretes = false;
  std::function<void()> _fin;
};

}  // namespace

std::shared_ptr<Transport> transport_http(std::shared_ptr<Boucle> boucle, ParametresHttp p) {
  return std::make_shared<TransportHttp>(std::move(boucle), std::move(p));
}

}  // namespace velmora::mcp
