#include "mcp/manager.hpp"

#include <cmath>
#include <condition_variable>

#include <unistd.h>

#include "mcp/acceptation.hpp"
#include "mcp/resultats.hpp"
#include "mcp/transport_http.hpp"
#include "mcp/transport_stdio.hpp"
#include "socle/fichiers.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora::mcp {

using namespace std::chrono;

namespace {

constexpr const char* BOUCLE_ARRETEE = "boucle MCP arrêtée";
constexpr const char* CONNEXION_INTERROMPUE = "connexion interrompue";

std::string secondes_texte(double s) {
  if (s == std::floor(s) && std::fabs(s) < 1e12) return std::to_string(static_cast<long long>(s));
  return texte::flottant(s);
}

// Une interruption ne vise que l'appel en cours : baissée à son début et à sa fin, elle ne reste jamais
// levée pour un appel suivant.
struct Baisser {
  Interrupteur& i;
  explicit Baisser(Interrupteur& x) : i(x) { i.baisser(); }
  ~Baisser() { i.baisser(); }
};

// L'attente d'une connexion a été interrompue (`McpManager::interrompre`).
class InterruptionMcp : public std::runtime_error {
 public:
  InterruptionMcp() : std::runtime_error(CONNEXION_INTERROMPUE) {}
};

// Remet une opération à la boucle et attend son issue au plus `delai` secondes, ou jusqu'à
// l'interruption levée dans `interrupteur` (InterruptionMcp), ou jusqu'à ce que la boucle abandonne
// l'opération en s'arrêtant (« boucle MCP arrêtée »). `sur_delai` est posté sur la boucle quand
// l'attente prend fin sans l'issue ; `si_abandon` reçoit l'issue d'une opération achevée après.
template <class T>
T attendre(const std::shared_ptr<Boucle>& b, std::function<void(std::function<void(T)>)> op, double delai,
           std::function<void()> sur_delai = {}, std::function<void(T)> si_abandon = {},
           Interrupteur* interrupteur = nullptr) {
  struct Partage {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> r;
    bool abandonne = false;
    bool interrompu = false;
    bool perdu = false;  // l'opération et son rappel ont été détruits sans issue
    std::function<void(T)> si_abandon;
  };
  // Détruite avec la dernière copie de l'opération et de son rappel : sans issue, l'opération est perdue.
  struct Garde {
    std::shared_ptr<Partage> p;
    ~Garde() {
      if (!p) return;
      {
        std::lock_guard l(p->m);
        if (!p->r) p->perdu = true;
      }
      p->cv.notify_all();
    }
  };
  auto p = std::make_shared<Partage>();
  p->si_abandon = std::move(si_abandon);
  struct Inscription {
    Interrupteur* i;
    ~Inscription() {
      if (i) i->inscrire({});
    }
  } inscription{interrupteur};
  if (interrupteur && interrupteur->inscrire([p] {
        {
          std::lock_guard l(p->m);
          p->interrompu = true;
        }
        p->cv.notify_all();
      }))
    throw InterruptionMcp();
  auto garde = std::make_shared<Garde>();
  garde->p = p;
  bool poste = b->poster([p, garde, op = std::move(op)] {
    op([p, garde](T v) {
      std::unique_lock l(p->m);
      if (p->abandonne) {
        auto f = p->si_abandon;
        l.unlock();
        if (f) f(std::move(v));
        return;
      }
      if (p->r) return;
      p->r = std::move(v);
      l.unlock();
      p->cv.notify_all();
    });
  });
  garde.reset();
  if (!poste) throw std::runtime_error(BOUCLE_ARRETEE);
  std::unique_lock l(p->m);
  auto limite = duration<double>(delai < 0 ? 0 : delai);
  const bool fini = p->cv.wait_for(l, duration_cast<nanoseconds>(limite),
                                   [&] { return p->r.has_value() || p->interrompu || p->perdu; });
  if (p->r) return std::move(*p->r);
  p->abandonne = true;
  const bool interrompu = p->interrompu;
  l.unlock();
  if (sur_delai) b->poster(std::move(sur_delai));
  if (interrompu) throw InterruptionMcp();
  if (fini) throw std::runtime_error(BOUCLE_ARRETEE);
  throw DelaiMcp(delai);
}

// Issue d'une connexion : la connexion, ou le texte de l'échec.
struct Attache {
  std::shared_ptr<Runtime> runtime;
  std::string erreur;
};

// Lit les membres d'une entrée non validée ; une forme inattendue est un échec de connexion.
std::map<std::string, std::string> objet_textes(const Valeur& cfg, const char* cle, const char* message) {
  std::map<std::string, std::string> r;
  auto it = cfg.find(cle);
  if (it == cfg.end() || it->is_null() || (it->is_object() && it->empty())) return r;
  if (!it->is_object()) throw std::runtime_error(message);
  for (auto m = it->begin(); m != it->end(); ++m) r[m.key()] = texte::texte_de(m.value());
  return r;
}

// Connecte un serveur et liste ses outils, sur la boucle. `poignee` reçoit la session dès qu'elle
// existe (pour la fermer si l'attente est dépassée).
void _attach(const std::shared_ptr<Boucle>& b, const std::string& nom, const Valeur& cfg,
             const std::optional<std::filesystem::path>& workspace, const std::optional<std::string>& paquet_ac,
             Echeance limite, const std::function<void(std::shared_ptr<ClientSession>)>& poignee,
             std::function<void(std::string)> sur_erreur, std::function<void(Attache)> fin) {
  std::shared_ptr<Transport> transport;
  try {
    if (std::optional<std::string> url = url_http(cfg)) {
      ParametresHttp p;
      p.url = std::move(*url);
      p.ca = paquet_ac;
      for (const auto& [k, v] : objet_textes(cfg, "headers", "headers doit être un objet"))
        p.entetes.emplace_back(k, v);
      transport = transport_http(b, std::move(p));
    } else {
      ParametresStdio p;
      p.command = texte_membre(cfg, "command");
      if (p.command.empty()) throw std::runtime_error("command ou url requis");
      auto args = cfg.find("args");
      if (args != cfg.end() && !args->is_null()) {
        if (!args->is_array()) throw std::runtime_error("args doit être une liste");
        for (const auto& a : *args) p.args.push_back(texte::texte_de(a));
      }
      auto env = objet_textes(cfg, "env", "env doit être un objet");
      if (!env.empty()) p.env = std::move(env);
      if (workspace) p.cwd = workspace->string();
      p.sur_erreur = std::move(sur_erreur);
      transport = transport_stdio(b, std::move(p));
    }
  } catch (const std::exception& e) {
    fin(Attache{nullptr, e.what()});
    return;
  }
  auto session = std::make_shared<ClientSession>(b, transport);
  poignee(session);
  // En cas d'échec, ce qui a été ouvert est fermé avant de rapporter l'échec.
  auto echouer = [session, fin](std::string erreur) {
    session->fermer([fin, erreur] { fin(Attache{nullptr, erreur}); });
  };
  session->connecter(
      [session, nom, fin, echouer, limite](Issue i) {
    if (!i.ok()) return echouer(i.erreur);
    session->lister_outils([session, nom, fin, echouer](Issue l) {
      if (!l.ok()) return echouer(l.erreur);
      auto rt = std::make_shared<Runtime>();
      rt->name = nom;
      rt->session = session;
      session->sur_faute([w = std::weak_ptr<Runtime>(rt)](const std::string& cause) {
        if (auto r = w.lock()) r->noter_panne(cause);
      });
      const Valeur& res = *l.valeur;
      if (res.contains("tools") && res["tools"].is_array()) {
        for (const auto& t : res["tools"]) {
          // Un outil que ce client ne sait pas appeler n'est pas offert : chaque appel échouerait.
          if (!outil_appelable(t)) continue;
          McpToolInfo info;
          info.server = nom;
          info.name = t["name"].get<std::string>();
          if (t.contains("description") && t["description"].is_string())
            info.description = t["description"].get<std::string>();
          info.input_schema = _schema_dict(t.contains("inputSchema") ? t["inputSchema"] : Valeur());
          rt->tools.push_back(std::move(info));
        }
      }
      fin(Attache{rt, {}});
    }, limite);
  }, limite);
}

// Ferme les connexions une à une, sur la boucle ; `fin` une fois toutes fermées.
void _detach_all(std::vector<std::shared_ptr<Runtime>> runtimes, std::size_t i, std::function<void(bool)> fin) {
  if (i >= runtimes.size()) return fin(true);
  auto session = runtimes[i]->session;
  if (!session) return _detach_all(std::move(runtimes), i + 1, std::move(fin));
  session->fermer([runtimes = std::move(runtimes), i, fin = std::move(fin)]() mutable {
    _detach_all(std::move(runtimes), i + 1, std::move(fin));
  });
}

}  // namespace

void Runtime::noter_panne(const std::string& cause) {
  std::lock_guard l(_panne_m);
  if (_panne.empty()) _panne = cause;
}

std::string Runtime::panne() const {
  std::lock_guard l(_panne_m);
  return _panne;
}

DelaiMcp::DelaiMcp(double s) : std::runtime_error("délai d'attente dépassé (" + secondes_texte(s) + " s)") {}

std::string objet_erreur(const std::string& message) {
  Valeur o = Valeur::object();
  o["error"] = message;
  return ::velmora::json::dumps(o);
}

Valeur _schema_dict(const Valeur& schema) {
  if (schema.is_object()) return schema;
  return Valeur::object();
}

McpManager::McpManager() : McpManager(Delais{}) {}
McpManager::McpManager(Delais delais, std::optional<std::string> paquet_ac)
    : _delais(delais), _paquet_ac(std::move(paquet_ac)) {}

McpManager::~McpManager() {
  try {
    stop();
  } catch (...) {
    // Un destructeur ne lève pas ; la boucle, elle, tue et attend ses enfants en s'arrêtant.
  }
}

void Interrupteur::lever() {
  std::function<void()> reveil;
  {
    std::lock_guard l(_m);
    _levee = true;
    reveil = _reveil;
  }
  if (reveil) reveil();
}

void Interrupteur::baisser() {
  std::lock_guard l(_m);
  _levee = false;
}

bool Interrupteur::levee() const {
  std::lock_guard l(_m);
  return _levee;
}

bool Interrupteur::inscrire(std::function<void()> reveil) {
  std::lock_guard l(_m);
  _reveil = std::move(reveil);
  return _levee;
}

void McpManager::sur_erreurs_serveurs(PuitsErreurs puits) {
  std::lock_guard l(_puits->m);
  _puits->f = std::move(puits);
}

void McpManager::interrompre() { _interrupteur.lever(); }

void McpManager::stop_rapide(milliseconds grace) {
  // Un start ou un reload en cours tient `_lock`, qu'on ne prend donc qu'au vol : l'arrêt de la boucle
  // met fin à son attente (« boucle MCP arrêtée »).
  std::shared_ptr<Boucle> b;
  {
    std::lock_guard l(_boucle_m);
    b = std::move(_loop);
    _loop.reset();
  }
  if (b) b->arreter(seconds(1), grace);
  std::unique_lock l(_lock, std::try_to_lock);
  if (!l.owns_lock()) return;
  _runtimes.clear();
  _statuses.clear();
  _started = false;
}

bool McpManager::started() const {
  std::lock_guard l(_lock);
  return _started;
}

std::shared_ptr<Boucle> McpManager::_boucle_courante() const {
  std::lock_guard l(_boucle_m);
  return _loop;
}

void McpManager::_ensure_loop() {
  std::lock_guard l(_boucle_m);
  if (_loop && !_loop->arretee()) return;
  _loop = Boucle::lancer("velmora-mcp");
}

void McpManager::_stop_loop() {
  std::shared_ptr<Boucle> b;
  {
    std::lock_guard l(_boucle_m);
    b = std::move(_loop);
    _loop.reset();
  }
  if (b) b->arreter(seconds(5));
}

void McpManager::_retenir_workspace(const std::optional<std::string>& workspace) {
  std::optional<std::filesystem::path> p;
  if (workspace && !workspace->empty()) p = fichiers::resoudre(fichiers::expanser_tilde(*workspace));
  std::lock_guard l(_etat_m);
  _workspace = std::move(p);
}

std::vector<std::string> McpManager::start(const std::optional<std::string>& workspace) {
  std::lock_guard l(_lock);
  Baisser baisser(_interrupteur);
  _retenir_workspace(workspace);
  _ensure_loop();
  _started = true;
  return _reload_locked();
}

void McpManager::_detacher_tout() {
  if (auto b = _boucle_courante()) {
    auto runtimes = _runtimes;
    try {
      attendre<bool>(
          b, [runtimes](std::function<void(bool)> fin) { _detach_all(runtimes, 0, std::move(fin)); },
          _delais.deconnexion);
    } catch (const std::exception&) {
      // Échec ou délai de la fermeture : ignoré, les connexions sont oubliées quand même (la boucle
      // tuera à son arrêt les enfants qui resteraient).
    }
  }
  _runtimes.clear();
  _statuses.clear();
}

void McpManager::stop() {
  std::lock_guard l(_lock);
  _detacher_tout();
  _started = false;
  _stop_loop();
}

std::vector<std::string> McpManager::reload(const std::optional<std::string>& workspace) {
  std::lock_guard l(_lock);
  Baisser baisser(_interrupteur);
  if (workspace) _retenir_workspace(workspace);
  if (!_started) {
    std::optional<std::string> ws;
    if (auto w = this->workspace()) ws = w->string();
    return start(ws);
  }
  return _reload_locked();
}

std::vector<std::string> McpManager::set_workspace(const std::optional<std::string>& workspace) {
  return reload(workspace);
}

void McpManager::definir_accord(Accord accord) {
  std::lock_guard l(_lock);
  _accord = std::move(accord);
}

std::optional<Recours> McpManager::admettre(const FichierEspace& f) const {
  Accord accord;
  {
    std::lock_guard l(_lock);
    accord = _accord;
  }
  if (accord) return accord(f);
  return est_accepte(f) ? std::nullopt : std::optional(Recours::interactif);
}

Serveurs McpManager::_serveurs_admis(const std::optional<std::filesystem::path>& ws) {
  _attente = Attente{};
  Serveurs r = serveurs_globaux();
  const auto fichier = lire_fichier_espace(ws ? std::optional<std::string>(ws->string()) : std::nullopt);
  if (!fichier) return r;
  // Un fichier qui n'active aucun serveur ne lance rien : ses entrées restent visibles sans question.
  if (demarre_quelque_chose(fichier->serveurs)) {
    const std::optional<Recours> refus =
        _accord ? _accord(*fichier) : (est_accepte(*fichier) ? std::nullopt : std::optional(Recours::interactif));
    if (refus) {
      {
        std::lock_guard l(_etat_m);
        _warnings.push_back(ligne_refus(*fichier, *refus));
      }
      _attente.serveurs = fichier->serveurs;
      _attente.recours = texte_recours(*refus);
      return r;
    }
  }
  return fusionner(std::move(r), fichier->serveurs);
}

std::vector<std::string> McpManager::_reload_locked() {
  {
    std::lock_guard l(_etat_m);
    _warnings.clear();
  }
  auto ws = workspace();
  _config = _serveurs_admis(ws);
  _ensure_loop();
  _detacher_tout();
  bool interrompu = false;
  for (auto it = _config.begin(); it != _config.end(); ++it) {
    const std::string nom = it.key();
    const Valeur cfg = it.value();
    McpServerStatus st;
    st.name = nom;
    st.transport = transport_de(cfg);
    if (!serveur_active(cfg)) {
      st.enabled = false;
      st.state = "disabled";
      _statuses.push_back(std::move(st));
      continue;
    }
    st.enabled = true;
    std::string erreur;
    try {
      // Après une interruption, les serveurs suivants ne sont pas démarrés non plus.
      if (interrompu) throw InterruptionMcp();
      _connecter(nom, cfg, st);
    } catch (const InterruptionMcp& e) {
      interrompu = true;
      erreur = e.what();
    } catch (const std::exception& e) {
      erreur = e.what();
    }
    if (!erreur.empty()) {
      st.state = "error";
      st.error = erreur;
      std::lock_guard l(_etat_m);
      _warnings.push_back("MCP « " + nom + " » : " + erreur);
    }
    _statuses.push_back(std::move(st));
  }
  // Les serveurs sautés restent listés, avec la façon de les accepter.
  for (auto it = _attente.serveurs.begin(); it != _attente.serveurs.end(); ++it) {
    McpServerStatus st;
    st.name = it.key();
    st.transport = transport_de(it.value());
    st.enabled = serveur_active(it.value());
    st.state = st.enabled ? std::string(ETAT_EN_ATTENTE) : std::string("disabled");
    if (st.enabled) st.error = _attente.recours;
    _statuses.push_back(std::move(st));
  }
  return warnings();
}

void McpManager::_connecter(const std::string& nom, const Valeur& cfg, McpServerStatus& st) {
  auto b = _boucle_courante();
  if (!b) throw std::runtime_error(BOUCLE_ARRETEE);
  auto ws = workspace();
  // La session en cours d'ouverture, pour la fermer si l'attente prend fin sans elle.
  auto poignee = std::make_shared<std::shared_ptr<ClientSession>>();
  const Echeance limite =
      steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(std::max(0.0, _delais.connexion)));
  // Les lignes d'erreur de l'enfant, rendues sûres et précédées du nom du serveur.
  std::function<void(std::string)> sur_erreur = [puits = _puits, nom](std::string ligne) {
    ligne = texte::assainir(ligne);
    std::lock_guard l(puits->m);
    if (puits->f) {
      puits->f(nom, ligne);
    } else {
      const std::string texte = texte::assainir(nom) + " : " + ligne + "\n";
      [[maybe_unused]] auto n = ::write(STDERR_FILENO, texte.data(), texte.size());
    }
  };
  auto issue = attendre<Attache>(
      b,
      [b, nom, cfg, ws, ca = _paquet_ac, limite, poignee, sur_erreur](std::function<void(Attache)> fin) {
        _attach(b, nom, cfg, ws, ca, limite, [poignee](std::shared_ptr<ClientSession> s) { *poignee = std::move(s); },
                sur_erreur, std::move(fin));
      },
      _delais.connexion,
      [poignee] {
        if (*poignee) (*poignee)->fermer([] {});
      },
      [](Attache a) {
        if (a.runtime && a.runtime->session) a.runtime->session->fermer([] {});
      },
      &_interrupteur);
  if (!issue.runtime) throw std::runtime_error(issue.erreur);
  st.state = "connected";
  st.tools = static_cast<int>(issue.runtime->tools.size());
  _runtimes.push_back(issue.runtime);
}

std::optional<std::filesystem::path> McpManager::workspace() const {
  std::lock_guard l(_etat_m);
  return _workspace;
}

std::vector<std::string> McpManager::warnings() const {
  std::lock_guard l(_etat_m);
  return _warnings;
}

Serveurs McpManager::config() const {
  std::lock_guard l(_lock);
  return _config;
}

std::vector<McpServerStatus> McpManager::statuses() const {
  std::lock_guard l(_lock);
  std::vector<McpServerStatus> r = _statuses;
  // La panne est notée sur la connexion par le fil de la boucle, qui ne prend jamais `_lock` (un
  // rechargement le tient en attendant la boucle) : elle est reportée ici, à la lecture.
  for (const auto& rt : _runtimes) {
    std::string panne = rt->panne();
    if (panne.empty()) continue;
    for (auto& st : r) {
      if (st.name != rt->name) continue;
      st.state = "error";
      st.error = std::move(panne);
      st.tools = 0;
      break;
    }
  }
  return r;
}

Attente McpManager::en_attente() const {
  std::lock_guard l(_lock);
  return _attente;
}

std::vector<McpToolInfo> McpManager::tools(const std::optional<std::string>& server) const {
  std::lock_guard l(_lock);
  std::vector<McpToolInfo> r;
  for (const auto& rt : _runtimes) {
    if (server && !server->empty() && *server != rt->name) continue;
    if (!rt->panne().empty()) continue;
    r.insert(r.end(), rt->tools.begin(), rt->tools.end());
  }
  return r;
}

bool McpManager::offre_outils(const std::string& server) const {
  std::lock_guard l(_lock);
  for (const auto& rt : _runtimes)
    if (rt->name == server) return rt->panne().empty();
  return false;
}

std::string McpManager::call_tool(const std::string& server, const std::string& name,
                                  const std::optional<Valeur>& arguments, std::optional<double> timeout) {
  std::shared_ptr<ClientSession> session;
  std::shared_ptr<Boucle> b;
  {
    std::lock_guard l(_lock);
    for (const auto& rt : _runtimes)
      if (rt->name == server) {
        session = rt->session;
        break;
      }
    if (!session) return objet_erreur("serveur MCP non connecté: " + server);
    b = _boucle_courante();
  }
  Valeur args = Valeur::object();
  if (arguments && arguments->is_object())
    for (auto it = arguments->begin(); it != arguments->end(); ++it)
      if (!it.value().is_null()) args[it.key()] = it.value();
  double delai = timeout.value_or(_delais.appel);
  const Echeance limite =
      steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(std::max(0.0, delai)));
  try {
    if (!b) throw std::runtime_error("boucle MCP arrêtée");
    Issue i = attendre<Issue>(
        b,
        [session, name, args, limite](std::function<void(Issue)> fin) {
          session->appeler_outil(name, args, std::move(fin), limite);
        },
        delai);
    if (!i.ok()) return objet_erreur(i.erreur);
    return _formater_resultat(std::move(*i.valeur));
  } catch (const std::exception& e) {
    return objet_erreur(e.what());
  }
}

std::string McpManager::call_qualified(const std::string& qualified, const std::optional<Valeur>& arguments) {
  for (const auto& t : tools())
    if (t.qualified() == qualified) return call_tool(t.server, t.name, arguments);
  return objet_erreur("outil MCP inconnu: " + qualified);
}

}  // namespace velmora::mcp
