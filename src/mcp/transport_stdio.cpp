#include "mcp/transport_stdio.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <poll.h>
#include <unistd.h>

#include "socle/erreurs_systeme.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora::mcp {

using namespace std::chrono;

namespace {

class TransportStdio : public Transport, public std::enable_shared_from_this<TransportStdio> {
 public:
  TransportStdio(std::shared_ptr<Boucle> b, ParametresStdio p) : _boucle(std::move(b)), _p(std::move(p)) {}

  ~TransportStdio() override {
    if (_enfant.entree >= 0) ::close(_enfant.entree);
    if (_enfant.sortie >= 0) ::close(_enfant.sortie);
  }

  void ouvrir(Rappels r, std::function<void(std::string)> pret) override {
    _rappels = std::move(r);
    processus::OptionsInteractif o;
    o.argv.push_back(_p.command);
    o.argv.insert(o.argv.end(), _p.args.begin(), _p.args.end());
    o.cwd = _p.cwd;
    o.env = environnement_enfant(_p.env.value_or(std::map<std::string, std::string>{}));
    _enfant = processus::lancer_interactif(o);
    if (!_enfant.lance()) {
      pret(_enfant.erreur);
      return;
    }
    _boucle->inscrire_enfant(_enfant.pid);
    std::weak_ptr<TransportStdio> w = shared_from_this();
    _boucle->surveiller(_enfant.sortie, POLLIN, [w](short) {
      if (auto s = w.lock()) s->_lire();
    });
    pret({});
  }

  void envoyer(const Valeur& message, std::function<void(std::string)> echec, std::optional<Echeance>) override {
    if (_ferme || _enfant.entree < 0) {
      echec(_cause.empty() ? CONNEXION_FERMEE : _cause);
      return;
    }
    _a_ecrire += ::velmora::json::dumps(message);
    _a_ecrire += '\n';
    _vider();
  }

  void fermer(std::function<void()> fin) override {
    if (_ferme) {
      if (fin) fin();
      return;
    }
    _ferme = true;
    _fin = std::move(fin);
    _fermer_entree();
    if (!_enfant.lance()) {
      _terminer();
      return;
    }
    // Entrée fermée : on laisse à l'enfant un court instant pour partir, puis SIGTERM, puis SIGKILL.
    _attendre_fin(steady_clock::now() + milliseconds(500), 1);
  }

 private:
  void _fermer_entree() {
    if (_enfant.entree >= 0) {
      _boucle->oublier(_enfant.entree);
      ::close(_enfant.entree);
      _enfant.entree = -1;
    }
    _a_ecrire.clear();
  }

  void _attendre_fin(steady_clock::time_point limite, int etape) {
    if (processus::fin_enfant(_enfant.pid)) {
      // Le meneur est parti : ce qui resterait de son groupe part avec lui.
      processus::tuer_groupe(_enfant.pid, SIGKILL);
      _boucle->retirer_enfant(_enfant.pid);
      _terminer();
      return;
    }
    if (steady_clock::now() >= limite) {
      if (etape == 1) {
        processus::tuer_groupe(_enfant.pid, SIGTERM);
        ::kill(_enfant.pid, SIGTERM);
        limite = steady_clock::now() + milliseconds(1000);
      } else {
        processus::tuer_groupe(_enfant.pid, SIGKILL);
        ::kill(_enfant.pid, SIGKILL);
        limite = steady_clock::now() + seconds(5);
      }
      if (etape >= 3) {
        // Rien n'a pu l'attendre : la boucle le tuera et l'attendra à son arrêt.
        _terminer();
        return;
      }
      ++etape;
    }
    auto s = shared_from_this();
    _boucle->minuterie(milliseconds(10), [s, limite, etape] { s->_attendre_fin(limite, etape); });
  }

  void _terminer() {
    if (_enfant.sortie >= 0) {
      _boucle->oublier(_enfant.sortie);
      ::close(_enfant.sortie);
      _enfant.sortie = -1;
    }
    if (auto f = std::move(_fin)) {
      _fin = nullptr;
      f();
    }
  }

  void _vider() {
    while (!_a_ecrire.empty() && _enfant.entree >= 0) {
      ssize_t n = ::write(_enfant.entree, _a_ecrire.data(), _a_ecrire.size());
      if (n > 0) {
        _a_ecrire.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        std::weak_ptr<TransportStdio> w = shared_from_this();
        _boucle->surveiller(_enfant.entree, POLLOUT, [w](short) {
          if (auto s = w.lock()) s->_vider();
        });
        return;
      }
      _signaler_fermeture("écriture vers le serveur MCP impossible : " + erreurs_systeme::cause(errno));
      _fermer_entree();
      return;
    }
    if (_enfant.entree >= 0) _boucle->oublier(_enfant.entree);
  }

  void _lire() {
    char tampon[65536];
    for (;;) {
      ssize_t n = ::read(_enfant.sortie, tampon, sizeof tampon);
      if (n > 0) {
        _lu.append(tampon, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // Fin du flux : l'enfant part (ou a fermé sa sortie). On attend un court instant son code.
      _decouper();
      _boucle->oublier(_enfant.sortie);
      _constater_arret(20);
      return;
    }
    _decouper();
  }

  void _constater_arret(int essais) {
    if (_ferme) return;
    std::string cause = "le serveur MCP s'est arrêté";
    if (auto code = processus::fin_enfant(_enfant.pid)) {
      cause += " (code " + std::to_string(*code) + ")";
      _boucle->retirer_enfant(_enfant.pid);
      processus::tuer_groupe(_enfant.pid, SIGKILL);
    } else if (essais > 0) {
      std::weak_ptr<TransportStdio> w = shared_from_this();
      _boucle->minuterie(milliseconds(5), [w, essais] {
        if (auto s = w.lock()) s->_constater_arret(essais - 1);
      });
      return;
    }
    _signaler_fermeture(cause);
  }

  void _decouper() {
    std::size_t debut = 0;
    for (;;) {
      auto fin = _lu.find('\n', debut);
      if (fin == std::string::npos) break;
      std::string_view ligne(_lu.data() + debut, fin - debut);
      debut = fin + 1;
      if (_ferme) continue;
      if (!ligne.empty() && ligne.back() == '\r') ligne.remove_suffix(1);
      if (texte::est_blanc_seul(ligne)) continue;
      // Une ligne qui n'est pas du JSON (journal égaré sur la sortie) est ignorée.
      auto v = ::velmora::json::parse(ligne);
      if (!v || !(v->is_object() || v->is_array())) continue;
      if (_rappels.message) _rappels.message(std::move(*v));
    }
    _lu.erase(0, debut);
  }

  void _signaler_fermeture(const std::string& cause) {
    if (!_cause.empty()) return;
    _cause = cause;
    if (!_ferme && _rappels.fermeture) _rappels.fermeture(cause);
  }

  std::shared_ptr<Boucle> _boucle;
  ParametresStdio _p;
  processus::Interactif _enfant;
  Rappels _rappels;
  std::string _a_ecrire;
  std::string _lu;
  std::string _cause;
  bool _ferme = false;
  std::function<void()> _fin;
};

}  // namespace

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

}  // namespace velmora::mcp
