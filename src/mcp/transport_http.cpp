#include "mcp/transport_http.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "mcp/fils_http.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora::mcp {

using namespace std::chrono;

namespace {

// Attente d'un fil qui finit de lire un flux déjà répondu, avant d'ouvrir une connexion de plus.
constexpr auto ATTENTE_FIL_LIBRE = milliseconds(50);
// Renvois d'une requête après des sessions expirées, et nouvelles sessions de suite sans qu'aucune
// requête y aboutisse : au-delà, l'échec HTTP est rapporté.
constexpr int MAX_RENVOIS = 3;
constexpr std::uint64_t MAX_RENOUVELLEMENTS_VAINS = 2;
// Attente du flux autonome avant d'envoyer la suite : un serveur qui le tient ouvert sans rien envoyer
// (ses en-têtes partent avec le premier octet) ou n'y répond jamais ne retient pas plus les appels.
constexpr auto ATTENTE_FLUX = seconds(1);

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
      if (t->methode == "initialize") _limite_flux = limite;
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
    for (auto& [t, erreur] : _expirees) abandon.push_back(std::move(t));
    _expirees.clear();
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
    while (!_ferme && !_bloque && !_renouvellement && !_attente_flux && !_file.empty()) {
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
          if (t->id == id) {
            t->repondu = true;
            _session_fructueuse(*t);
          }
    _rappels.message(std::move(m));
    _decider_expirees();
  }

  // Une requête a abouti sur la session de `t` : cette session, et celles d'avant, n'étaient pas vaines,
  // même quand la réponse arrive après qu'une autre l'a remplacée.
  void _session_fructueuse(const Travail& t) {
    if (t.session && !t.suite) _derniere_fructueuse = std::max(_derniere_fructueuse, t.generation);
  }

  void _lancer(std::shared_ptr<Travail> t) {
    t->entetes = _entetes();
    t->session = _session;
    t->generation = _generation_session;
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
    // Pendant la fermeture (fin de session), le fil fait son seul travail puis s'arrête.
    if (_ouvriers_arretes) o->arreter();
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
      _session_fructueuse(*t);
      if (t->methode == "notifications/initialized") _ouvrir_flux();
    } else if (r.sorte == Resultat::Sorte::session_expiree && t->id && t->renvois < MAX_RENVOIS && !_ferme) {
      _session_expiree(t, std::move(r.erreur));
    } else {
      if (t->id) _commun->registre->oublier(*t->id);
      if (t->echec) t->echec(r.erreur);
    }
    _decider_expirees();
    _pomper();
    _verifier_fin();
  }

  // La requête `t` est revenue en 404 (session inconnue) : renvoyée sur la session suivante, ouverte une
  // fois par expiration vue (pas par requête).
  void _session_expiree(const std::shared_ptr<Travail>& t, std::string erreur) {
    ++t->renvois;
    if (t->generation != _generation_session) {
      // Une nouvelle session est déjà ouverte (ou en cours d'ouverture) : il suffit de renvoyer.
      _file.push_front(t);
      return;
    }
    _limite_flux = t->limite;
    _expirees.emplace_back(t, std::move(erreur));
  }

  // Les requêtes revenues en 404 sur la session courante : une nouvelle session, sauf après trop de
  // sessions de suite expirées sans qu'aucune requête y ait abouti (un serveur qui répond 404 à tout) ;
  // elles échouent alors. Tant qu'une requête envoyée sur l'une de ces sessions est encore en vol, sa
  // réponse peut encore montrer que la session servait : la décision l'attend.
  void _decider_expirees() {
    if (_expirees.empty() || _ferme) return;
    if (_generation_session - _derniere_fructueuse < MAX_RENOUVELLEMENTS_VAINS) {
      for (auto& [t, erreur] : _expirees) _a_renvoyer.push_back(std::move(t));
      _expirees.clear();
      if (!_renouvellement) _renouveler();
      return;
    }
    auto peut_aboutir = [&](const std::shared_ptr<Travail>& t) {
      return !t->suite && t->session && t->generation > _derniere_fructueuse;
    };
    if (std::any_of(_en_vol.begin(), _en_vol.end(), peut_aboutir) ||
        std::any_of(_attente_fil.begin(), _attente_fil.end(), peut_aboutir))
      return;
    auto expirees = std::move(_expirees);
    _expirees.clear();
    for (auto& [t, erreur] : expirees) {
      if (t->id) _commun->registre->oublier(*t->id);
      if (t->echec) t->echec(erreur);
    }
  }

  void _renouveler() {
    _renouvellement = true;
    ++_generation_session;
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
      if (r.sorte == Resultat::Sorte::ok) {
        // Le flux autonome de la nouvelle session d'abord : les requêtes renvoyées partent après lui.
        s->_renouvellement = false;
        s->_ouvrir_flux();
      }
      s->_fin_renouvellement(r.sorte == Resultat::Sorte::ok ? std::string() : r.erreur);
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

  // Ouvre le flux autonome. Rien d'autre ne part avant que le serveur l'ait accepté ou refusé, pendant
  // un court instant au plus (`ATTENTE_FLUX`, dans la limite de l'échéance de la connexion) : une requête
  // qu'il enverrait pendant le premier appel serait sinon perdue, faute de flux où la livrer. Passé ce
  // délai, les messages partent sans lui ; le flux continue de s'ouvrir et ce qui y arrive est lu.
  void _ouvrir_flux() {
    if (_ferme || _flux || _renouvellement) return;
    std::weak_ptr<TransportHttp> w = shared_from_this();
    auto boucle = _boucle;
    const auto generation = ++_generation_flux;
    _attente_flux = true;
    _flux = FluxAutonome::lancer(
        _commun, _entetes(),
        [w, boucle, generation] {
          boucle->poster([w, generation] {
            if (auto s = w.lock()) s->_flux_pret(generation);
          });
        },
        [w, boucle] { boucle->poster([w] { if (auto s = w.lock()) s->_fil_fini(); }); });
    ++_fils;
    auto attente = duration_cast<milliseconds>(ATTENTE_FLUX);
    if (_limite_flux)
      attente = std::clamp(duration_cast<milliseconds>(*_limite_flux - steady_clock::now()), milliseconds(0), attente);
    _boucle->minuterie(attente, [w, generation] {
      if (auto s = w.lock()) s->_flux_pret(generation);
    });
  }

  // Le flux autonome `generation` est établi ou refusé, ou son attente a pris fin : les messages partent.
  void _flux_pret(std::uint64_t generation) {
    if (generation != _generation_flux || !_attente_flux) return;
    _attente_flux = false;
    _pomper();
  }

  void _arreter_flux() {
    if (_flux) _flux->arreter();
    _flux.reset();
    ++_generation_flux;
    _attente_flux = false;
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
  bool _attente_flux = false;          // le flux autonome s'ouvre : les messages attendent
  std::uint64_t _generation_flux = 0;  // écarte les issues d'un flux remplacé
  std::optional<Echeance> _limite_flux;  // borne aussi cette attente : l'échéance de la connexion
  int _fils = 0;                                     // fils encore vivants (ouvriers et flux)
  bool _bloque = false;
  bool _renouvellement = false;
  std::deque<std::shared_ptr<Travail>> _a_renvoyer;  // requêtes qui attendent la nouvelle session
  // Requêtes revenues en 404 sur la session courante, avec leur erreur : voir `_decider_expirees`.
  std::vector<std::pair<std::shared_ptr<Travail>, std::string>> _expirees;
  int _renouvellements = 0;
  std::uint64_t _generation_session = 0;   // sessions ouvertes par le transport (nouvelles sessions)
  std::uint64_t _derniere_fructueuse = 0;  // dernière où une requête a abouti (la première compte)
  bool _ferme = false;
  bool _ouvriers_arretes = false;
  std::function<void()> _fin;
};

}  // namespace

std::shared_ptr<Transport> transport_http(std::shared_ptr<Boucle> boucle, ParametresHttp p) {
  return std::make_shared<TransportHttp>(std::move(boucle), std::move(p));
}

}  // namespace velmora::mcp
