#include "mcp/transports.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <set>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "socle/json.hpp"
#include "socle/texte.hpp"
#include "version.hpp"

namespace velmora::mcp {

using namespace std::chrono;

namespace {

constexpr const char* kFermee = "connexion MCP fermée";

std::string une_ligne(const Valeur& v) { return ::velmora::json::dumps(v); }

// Identifiant de requête d'un message (absent pour une notification ou un identifiant non entier).
std::optional<std::int64_t> id_de(const Valeur& m) {
  auto it = m.find("id");
  if (it == m.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// ---------------------------------------------------------------------------------------------
// Flux standard d'un enfant : un message JSON par ligne.

class TransportStdio : public Transport, public std::enable_shared_from_this<TransportStdio> {
 public:
  TransportStdio(std::shared_ptr<Boucle> b, ParametresStdio p) : boucle_(std::move(b)), p_(std::move(p)) {}

  ~TransportStdio() override {
    if (enfant_.entree >= 0) ::close(enfant_.entree);
    if (enfant_.sortie >= 0) ::close(enfant_.sortie);
  }

  void ouvrir(Rappels r, std::function<void(std::string)> pret) override {
    rappels_ = std::move(r);
    processus::OptionsInteractif o;
    o.argv.push_back(p_.command);
    o.argv.insert(o.argv.end(), p_.args.begin(), p_.args.end());
    o.cwd = p_.cwd;
    o.env = environnement_enfant(p_.env.value_or(std::map<std::string, std::string>{}));
    enfant_ = processus::lancer_interactif(o);
    if (!enfant_.lance()) {
      pret(enfant_.erreur);
      return;
    }
    boucle_->inscrire_enfant(enfant_.pid);
    std::weak_ptr<TransportStdio> w = shared_from_this();
    boucle_->surveiller(enfant_.sortie, POLLIN, [w](short) {
      if (auto s = w.lock()) s->lire();
    });
    pret({});
  }

  void envoyer(const Valeur& message, std::function<void(std::string)> echec) override {
    if (ferme_ || enfant_.entree < 0) {
      echec(cause_.empty() ? kFermee : cause_);
      return;
    }
    a_ecrire_ += une_ligne(message);
    a_ecrire_ += '\n';
    vider();
  }

  void fermer(std::function<void()> fin) override {
    if (ferme_) {
      if (fin) fin();
      return;
    }
    ferme_ = true;
    fin_ = std::move(fin);
    fermer_entree();
    if (!enfant_.lance()) {
      terminer();
      return;
    }
    // Entrée fermée : on laisse à l'enfant un court instant pour partir, puis SIGTERM, puis SIGKILL.
    attendre_fin(steady_clock::now() + milliseconds(500), 1);
  }

 private:
  void fermer_entree() {
    if (enfant_.entree >= 0) {
      boucle_->oublier(enfant_.entree);
      ::close(enfant_.entree);
      enfant_.entree = -1;
    }
    a_ecrire_.clear();
  }

  void attendre_fin(steady_clock::time_point limite, int etape) {
    if (processus::fin_enfant(enfant_.pid)) {
      // Le meneur est parti : ce qui resterait de son groupe part avec lui.
      processus::tuer_groupe(enfant_.pid, SIGKILL);
      boucle_->retirer_enfant(enfant_.pid);
      terminer();
      return;
    }
    if (steady_clock::now() >= limite) {
      if (etape == 1) {
        processus::tuer_groupe(enfant_.pid, SIGTERM);
        ::kill(enfant_.pid, SIGTERM);
        limite = steady_clock::now() + milliseconds(1000);
      } else {
        processus::tuer_groupe(enfant_.pid, SIGKILL);
        ::kill(enfant_.pid, SIGKILL);
        limite = steady_clock::now() + seconds(5);
      }
      if (etape >= 3) {
        // Rien n'a pu l'attendre : la boucle le tuera et l'attendra à son arrêt.
        terminer();
        return;
      }
      ++etape;
    }
    auto s = shared_from_this();
    boucle_->minuterie(milliseconds(10), [s, limite, etape] { s->attendre_fin(limite, etape); });
  }

  void terminer() {
    if (enfant_.sortie >= 0) {
      boucle_->oublier(enfant_.sortie);
      ::close(enfant_.sortie);
      enfant_.sortie = -1;
    }
    if (auto f = std::move(fin_)) {
      fin_ = nullptr;
      f();
    }
  }

  void vider() {
    while (!a_ecrire_.empty() && enfant_.entree >= 0) {
      ssize_t n = ::write(enfant_.entree, a_ecrire_.data(), a_ecrire_.size());
      if (n > 0) {
        a_ecrire_.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        std::weak_ptr<TransportStdio> w = shared_from_this();
        boucle_->surveiller(enfant_.entree, POLLOUT, [w](short) {
          if (auto s = w.lock()) s->vider();
        });
        return;
      }
      signaler_fermeture(std::string("écriture vers le serveur MCP impossible : ") + std::strerror(errno));
      fermer_entree();
      return;
    }
    if (enfant_.entree >= 0) boucle_->oublier(enfant_.entree);
  }

  void lire() {
    char tampon[65536];
    for (;;) {
      ssize_t n = ::read(enfant_.sortie, tampon, sizeof tampon);
      if (n > 0) {
        lu_.append(tampon, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // Fin du flux : l'enfant part (ou a fermé sa sortie). On attend un court instant son code.
      decouper();
      boucle_->oublier(enfant_.sortie);
      constater_arret(20);
      return;
    }
    decouper();
  }

  void constater_arret(int essais) {
    if (ferme_) return;
    std::string cause = "le serveur MCP s'est arrêté";
    if (auto code = processus::fin_enfant(enfant_.pid)) {
      cause += " (code " + std::to_string(*code) + ")";
      boucle_->retirer_enfant(enfant_.pid);
      processus::tuer_groupe(enfant_.pid, SIGKILL);
    } else if (essais > 0) {
      std::weak_ptr<TransportStdio> w = shared_from_this();
      boucle_->minuterie(milliseconds(5), [w, essais] {
        if (auto s = w.lock()) s->constater_arret(essais - 1);
      });
      return;
    }
    signaler_fermeture(cause);
  }

  void decouper() {
    std::size_t debut = 0;
    for (;;) {
      auto fin = lu_.find('\n', debut);
      if (fin == std::string::npos) break;
      std::string_view ligne(lu_.data() + debut, fin - debut);
      debut = fin + 1;
      if (ferme_) continue;
      if (!ligne.empty() && ligne.back() == '\r') ligne.remove_suffix(1);
      if (texte::est_blanc_seul(ligne)) continue;
      // Une ligne qui n'est pas du JSON (journal égaré sur la sortie) est ignorée.
      auto v = ::velmora::json::parse(ligne);
      if (!v || !(v->is_object() || v->is_array())) continue;
      if (rappels_.message) rappels_.message(std::move(*v));
    }
    lu_.erase(0, debut);
  }

  void signaler_fermeture(const std::string& cause) {
    if (!cause_.empty()) return;
    cause_ = cause;
    if (!ferme_ && rappels_.fermeture) rappels_.fermeture(cause);
  }

  std::shared_ptr<Boucle> boucle_;
  ParametresStdio p_;
  processus::Interactif enfant_;
  Rappels rappels_;
  std::string a_ecrire_;
  std::string lu_;
  std::string cause_;
  bool ferme_ = false;
  std::function<void()> fin_;
};

// ---------------------------------------------------------------------------------------------
// HTTP « streamable » : chaque message est un POST ; les appels bloquants tournent sur des fils
// auxiliaires qui renvoient leurs résultats à la boucle.

class TransportHttp : public Transport, public std::enable_shared_from_this<TransportHttp> {
 public:
  TransportHttp(std::shared_ptr<Boucle> b, ParametresHttp p) : boucle_(std::move(b)), p_(std::move(p)) {}

  void ouvrir(Rappels r, std::function<void(std::string)> pret) override {
    rappels_ = std::move(r);
    pret({});
  }

  void version_negociee(const std::string& v) override { version_ = v; }

  void envoyer(const Valeur& message, std::function<void(std::string)> echec) override {
    if (ferme_) {
      echec(kFermee);
      return;
    }
    // Une notification (ou une réponse) part avant tout message suivant : l'ordre est gardé
    // (p. ex. « initialized » avant « tools/list ») ; les requêtes, elles, partent côte à côte.
    if (bloque_) {
      file_.emplace_back(message, std::move(echec));
      return;
    }
    std::optional<std::int64_t> id;
    if (message.contains("method")) id = id_de(message);
    if (!id) bloque_ = true;
    http::Requete r;
    r.methode = "POST";
    r.url = p_.url;
    r.entetes = entetes_de_base();
    r.entetes.emplace_back("Content-Type", "application/json");
    r.entetes.emplace_back("Accept", "application/json, text/event-stream");
    r.corps = une_ligne(message);
    r.delai_connexion = seconds(30);
    r.annulation = annulation_.get();
    ++en_vol_;
    lancer_fil(std::move(r), id, std::move(echec));
  }

  void fermer(std::function<void()> fin) override {
    if (ferme_) {
      if (fin) fin();
      return;
    }
    ferme_ = true;
    fin_ = std::move(fin);
    annulation_->store(true);
    auto file = std::move(file_);
    file_.clear();
    for (auto& [m, e] : file)
      if (e) e(kFermee);
    if (session_id_) {
      // Fin de session annoncée au serveur ; son échec ne change rien.
      http::Requete r;
      r.methode = "DELETE";
      r.url = p_.url;
      r.entetes = entetes_de_base();
      r.delai = seconds(5);
      ++en_vol_;
      auto boucle = boucle_;
      std::weak_ptr<TransportHttp> w = shared_from_this();
      std::thread([boucle, w, r = std::move(r)] {
        http::appeler(r);
        boucle->poster([w] {
          if (auto s = w.lock()) s->fin_vol();
        });
      }).detach();
    }
    verifier_fin();
  }

 private:
  http::Entetes entetes_de_base() const {
    http::Entetes e = p_.entetes;
    if (session_id_) e.emplace_back("Mcp-Session-Id", *session_id_);
    if (!version_.empty()) e.emplace_back("MCP-Protocol-Version", version_);
    return e;
  }

  void debloquer() {
    bloque_ = false;
    auto file = std::move(file_);
    file_.clear();
    while (!file.empty()) {
      auto [m, e] = std::move(file.front());
      file.pop_front();
      if (bloque_) {
        file_.emplace_back(std::move(m), std::move(e));
        continue;
      }
      envoyer(m, std::move(e));
    }
  }

  void fin_vol() {
    --en_vol_;
    verifier_fin();
  }

  void verifier_fin() {
    if (ferme_ && en_vol_ <= 0 && fin_) {
      auto f = std::move(fin_);
      fin_ = nullptr;
      f();
    }
  }

  void garder_session(const std::string& id) {
    if (!ferme_ && !id.empty()) session_id_ = id;
  }

  void livrer(Valeur m) {
    if (ferme_ || !rappels_.message) return;
    if (m.is_array()) {
      for (auto& x : m) rappels_.message(std::move(x));
    } else {
      rappels_.message(std::move(m));
    }
  }

  // Le POST sur un fil auxiliaire ; chaque résultat revient à la boucle dans l'ordre.
  void lancer_fil(http::Requete r, std::optional<std::int64_t> id, std::function<void(std::string)> echec) {
    auto boucle = boucle_;
    std::weak_ptr<TransportHttp> w = shared_from_this();
    auto annulation = annulation_;
    std::thread([boucle, w, annulation, r = std::move(r), id, echec = std::move(echec)]() mutable {
      struct Etat {
        long statut = 0;
        std::string type;
        bool sse = false;
        bool session_postee = false;
        bool reponse_vue = false;
        http::LecteurSse lecteur;
        std::string corps;
      } e;
      auto poster_message = [&](Valeur v) {
        if (id) {
          auto voir = [&](const Valeur& m) {
            if (m.is_object() && !m.contains("method") && id_de(m) == id) e.reponse_vue = true;
          };
          if (v.is_array())
            for (const auto& m : v) voir(m);
          else
            voir(v);
        }
        boucle->poster([w, v = std::move(v)]() mutable {
          if (auto s = w.lock()) s->livrer(std::move(v));
        });
      };
      auto sur_evenement = [&](const http::Evenement& ev) {
        if (texte::est_blanc_seul(ev.data)) return true;
        if (auto v = ::velmora::json::parse(ev.data); v && (v->is_object() || v->is_array()))
          poster_message(std::move(*v));
        return true;
      };
      auto noter_entetes = [&](long statut, const http::Entetes& entetes) {
        e.statut = statut;
        for (const auto& [k, v] : entetes) {
          std::string nom = texte::minuscules(k);
          if (nom == "content-type") e.type = texte::minuscules(v);
          if (nom == "mcp-session-id" && statut >= 200 && statut < 300 && !e.session_postee) {
            e.session_postee = true;
            boucle->poster([w, v] {
              if (auto s = w.lock()) s->garder_session(v);
            });
          }
        }
        e.sse = statut >= 200 && statut < 300 && e.type.find("text/event-stream") != std::string::npos;
      };
      bool entetes_vus = false;
      r.sur_entetes = [&](long statut, const http::Entetes& entetes) {
        entetes_vus = true;
        noter_entetes(statut, entetes);
      };
      auto rep = http::flux_octets(r, [&](std::string_view morceau) {
        if (entetes_vus && e.sse) return e.lecteur.ajouter(morceau, sur_evenement) || true;
        e.corps.append(morceau);
        return true;
      });
      std::string erreur;
      if (!rep.ok()) {
        erreur = rep.echec == http::Echec::annule ? std::string(kFermee) : "erreur HTTP : " + rep.message;
      } else {
        if (!entetes_vus) {
          noter_entetes(rep.statut, rep.entetes);
          if (e.sse) {
            e.lecteur.ajouter(e.corps, sur_evenement);
            e.corps.clear();
          }
        }
        if (e.statut < 200 || e.statut >= 300) {
          erreur = "erreur HTTP " + std::to_string(e.statut);
          if (auto v = ::velmora::json::parse(e.corps.empty() ? rep.corps : e.corps); v && v->is_object()) {
            auto err = v->find("error");
            if (err != v->end() && err->is_object() && err->contains("message"))
              erreur += " : " + texte::texte_de((*err)["message"]);
          }
        } else if (e.sse) {
          e.lecteur.terminer(sur_evenement);
        } else if (!texte::est_blanc_seul(e.corps)) {
          auto v = ::velmora::json::parse(e.corps);
          if (v && (v->is_object() || v->is_array()))
            poster_message(std::move(*v));
          else if (id)
            erreur = "réponse MCP invalide";
        }
        if (erreur.empty() && id && !e.reponse_vue) erreur = "réponse MCP absente";
      }
      boucle->poster([w, erreur = std::move(erreur), echec = std::move(echec), id] {
        auto s = w.lock();
        if (!erreur.empty() && echec) echec(erreur);
        if (!s) return;
        if (!id) s->debloquer();
        s->fin_vol();
      });
    }).detach();
  }

  std::shared_ptr<Boucle> boucle_;
  ParametresHttp p_;
  Rappels rappels_;
  std::optional<std::string> session_id_;
  std::string version_;
  std::shared_ptr<std::atomic<bool>> annulation_ = std::make_shared<std::atomic<bool>>(false);
  int en_vol_ = 0;
  bool ferme_ = false;
  bool bloque_ = false;
  std::deque<std::pair<Valeur, std::function<void(std::string)>>> file_;
  std::function<void()> fin_;
};

}  // namespace

bool version_acceptee(const std::string& version) {
  static const std::set<std::string> connues{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05",
                                             "2024-10-07"};
  return connues.count(version) > 0;
}

processus::Environnement environnement_enfant(const std::map<std::string, std::string>& configure) {
  processus::Environnement env;
  for (const char* nom : {"HOME", "LOGNAME", "PATH", "SHELL", "TERM", "USER"}) {
    const char* v = std::getenv(nom);
    if (!v) continue;
    std::string_view valeur(v);
    if (valeur.substr(0, 2) == "()") continue;
    env[nom] = std::string(valeur);
  }
  for (const auto& [k, v] : configure) env[k] = v;
  return env;
}

std::shared_ptr<Transport> transport_stdio(std::shared_ptr<Boucle> boucle, ParametresStdio p) {
  return std::make_shared<TransportStdio>(std::move(boucle), std::move(p));
}

std::shared_ptr<Transport> transport_http(std::shared_ptr<Boucle> boucle, ParametresHttp p) {
  return std::make_shared<TransportHttp>(std::move(boucle), std::move(p));
}

// ---------------------------------------------------------------------------------------------

ClientSession::ClientSession(std::shared_ptr<Boucle> boucle, std::shared_ptr<Transport> transport)
    : boucle_(std::move(boucle)), transport_(std::move(transport)) {}

void ClientSession::connecter(Rappel fin) {
  std::weak_ptr<ClientSession> w = shared_from_this();
  Transport::Rappels r;
  r.message = [w](Valeur m) {
    if (auto s = w.lock()) s->recevoir(std::move(m));
  };
  r.fermeture = [w](std::string cause) {
    if (auto s = w.lock()) s->terminer_tout(cause);
  };
  transport_->ouvrir(std::move(r), [w, fin](std::string erreur) {
    auto s = w.lock();
    if (!s) return fin(Issue::echec(kFermee));
    if (!erreur.empty()) return fin(Issue::echec(erreur));
    Valeur params = {{"protocolVersion", VERSION_PROTOCOLE},
                     {"capabilities", Valeur::object()},
                     {"clientInfo", {{"name", "velmora"}, {"version", version_compilee()}}}};
    s->requete("initialize", std::move(params), [w, fin](Issue i) {
      auto s = w.lock();
      if (!i.ok() || !s) return fin(i.ok() ? Issue::echec(kFermee) : i);
      const Valeur& res = *i.valeur;
      std::string version;
      if (res.is_object() && res.contains("protocolVersion") && res["protocolVersion"].is_string())
        version = res["protocolVersion"].get<std::string>();
      if (!version_acceptee(version))
        return fin(Issue::echec("version du protocole MCP non prise en charge : " +
                                (version.empty() ? std::string("(aucune)") : version)));
      s->transport_->version_negociee(version);
      s->notifier("notifications/initialized", Valeur());
      fin(i);
    });
  });
}

void ClientSession::requete(const std::string& methode, Valeur params, Rappel fin) {
  if (fermee_) return fin(Issue::echec(cause_fermeture_.empty() ? kFermee : cause_fermeture_));
  std::int64_t id = ++prochain_id_;
  en_cours_[id] = std::move(fin);
  Valeur m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", methode}, {"params", std::move(params)}};
  std::weak_ptr<ClientSession> w = shared_from_this();
  transport_->envoyer(m, [w, id](std::string erreur) {
    auto s = w.lock();
    if (!s) return;
    auto it = s->en_cours_.find(id);
    if (it == s->en_cours_.end()) return;
    auto f = std::move(it->second);
    s->en_cours_.erase(it);
    f(Issue::echec(erreur));
  });
}

void ClientSession::notifier(const std::string& methode, Valeur params) {
  if (fermee_) return;
  Valeur m = {{"jsonrpc", "2.0"}, {"method", methode}};
  if (!params.is_null()) m["params"] = std::move(params);
  transport_->envoyer(m, [](std::string) {});
}

void ClientSession::lister_outils(Rappel fin) {
  requete("tools/list", Valeur::object(), [fin](Issue i) {
    if (i.ok()) {
      const Valeur& r = *i.valeur;
      bool valide = r.is_object() && (!r.contains("tools") || r["tools"].is_array() || r["tools"].is_null());
      if (valide && r.contains("tools") && r["tools"].is_array()) {
        for (const auto& t : r["tools"])
          if (!t.is_object() || !t.contains("name") || !t["name"].is_string()) valide = false;
      }
      if (!valide) return fin(Issue::echec("réponse tools/list invalide"));
    }
    fin(std::move(i));
  });
}

void ClientSession::appeler_outil(const std::string& nom, Valeur arguments, Rappel fin) {
  Valeur params = {{"name", nom}, {"arguments", std::move(arguments)}};
  requete("tools/call", std::move(params), [fin](Issue i) {
    if (i.ok() && !i.valeur->is_object()) return fin(Issue::echec("réponse tools/call invalide"));
    fin(std::move(i));
  });
}

void ClientSession::recevoir(Valeur m) {
  if (m.is_array()) {
    for (auto& x : m) recevoir(std::move(x));
    return;
  }
  if (!m.is_object()) return;
  if (m.contains("method")) {
    auto id = m.find("id");
    if (id == m.end() || id->is_null()) return;  // notification du serveur : rien à faire
    // Requête du serveur : « ping » reçoit un résultat vide, le reste « méthode inconnue ».
    Valeur reponse = {{"jsonrpc", "2.0"}, {"id", *id}};
    if (m["method"] == "ping")
      reponse["result"] = Valeur::object();
    else
      reponse["error"] = {{"code", -32601}, {"message", "Method not found"}};
    if (!fermee_) transport_->envoyer(reponse, [](std::string) {});
    return;
  }
  auto id = id_de(m);
  if (!id) return;
  auto it = en_cours_.find(*id);
  if (it == en_cours_.end()) return;
  auto f = std::move(it->second);
  en_cours_.erase(it);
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
  f(Issue::reussite(res == m.end() ? Valeur() : *res));
}

void ClientSession::terminer_tout(const std::string& cause) {
  if (!fermee_) {
    fermee_ = true;
    cause_fermeture_ = cause;
  }
  auto en_cours = std::move(en_cours_);
  en_cours_.clear();
  for (auto& [id, f] : en_cours) f(Issue::echec(cause));
}

void ClientSession::fermer(std::function<void()> fin) {
  terminer_tout(kFermee);
  transport_->fermer(std::move(fin));
}

}  // namespace velmora::mcp
