#include "mcp/transport_stdio.hpp"

#include <cerrno>
#include <algorithm>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "mcp/message_json.hpp"
#include "socle/accumulateur.hpp"
#include "socle/erreurs_systeme.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora::mcp {

using namespace std::chrono;

namespace {

// Période du guet de l'enfant sans descripteur de processus.
constexpr auto PERIODE_GUET = milliseconds(100);
// Octets lus au plus par réveil sur un tube d'un serveur : la boucle sert ensuite les autres serveurs
// et ses minuteries, et revient à celui-ci au tour suivant. Un serveur qui inonde sa sortie ne retient
// donc personne.
constexpr std::size_t LECTURE_PAR_REVEIL = 64 * 1024;
// Sur l'erreur standard, chaque ligne coûte davantage (rendue sûre, puis montrée) : moins par réveil.
constexpr std::size_t LECTURE_ERREURS_PAR_REVEIL = 16 * 1024;
// Ce qui reste dans les tubes d'un enfant mort (au plus la capacité d'un tube) est lu jusqu'à cette
// borne, qui arrête aussi un petit-enfant qui écrirait sans fin.
constexpr std::size_t LECTURE_FINALE = std::size_t{1} << 20;

// Vrai quand la ligne peut être un message : son premier caractère qui n'est pas un blanc JSON ouvre
// un objet ou un tableau. Les autres (journal égaré sur la sortie) sont écartées sans être lues.
bool peut_etre_message(std::string_view ligne) {
  const std::size_t i = ligne.find_first_not_of(" \t\r\n");
  return i != std::string_view::npos && (ligne[i] == '{' || ligne[i] == '[');
}

class TransportStdio : public Transport, public std::enable_shared_from_this<TransportStdio> {
 public:
  TransportStdio(std::shared_ptr<Boucle> b, ParametresStdio p) : _boucle(std::move(b)), _p(std::move(p)) {}

  ~TransportStdio() override {
    for (int fd : {_enfant.entree, _enfant.sortie, _enfant.erreurs, _pidfd})
      if (fd >= 0) ::close(fd);
  }

  void ouvrir(Rappels r, std::function<void(std::string)> pret) override {
    _rappels = std::move(r);
    processus::OptionsInteractif o;
    o.argv.push_back(_p.command);
    o.argv.insert(o.argv.end(), _p.args.begin(), _p.args.end());
    o.cwd = _p.cwd;
    o.env = environnement_enfant(_p.env.value_or(std::map<std::string, std::string>{}));
    o.erreur_tube = true;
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
    _boucle->surveiller(_enfant.erreurs, POLLIN, [w](short) {
      if (auto s = w.lock()) s->_lire_erreurs();
    });
    _pidfd = static_cast<int>(::syscall(SYS_pidfd_open, _enfant.pid, 0));
    if (_pidfd >= 0) {
      ::fcntl(_pidfd, F_SETFD, FD_CLOEXEC);
      _boucle->surveiller(_pidfd, POLLIN, [w](short) {
        if (auto s = w.lock()) s->_enfant_parti();
      });
    } else {
      _guetter_enfant();
    }
    pret({});
  }

  void envoyer(const Valeur& message, std::function<void(std::string)> echec, std::optional<Echeance>) override {
    if (_ferme || _enfant.entree < 0) {
      echec(_cause.empty() ? CONNEXION_FERMEE : _cause);
      return;
    }
    ::velmora::json::dumps_dans(_a_ecrire, message);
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
    _ecrit = 0;
  }

  // Sans descripteur de processus (noyau ancien) : l'enfant est guetté par une courte minuterie.
  void _guetter_enfant() {
    std::weak_ptr<TransportStdio> w = shared_from_this();
    _boucle->minuterie(PERIODE_GUET, [w] {
      auto s = w.lock();
      if (!s || s->_ferme || !s->_cause.empty()) return;
      if (s->_code_enfant()) return s->_enfant_parti();
      s->_guetter_enfant();
    });
  }

  // L'enfant est mort (même si un petit-enfant garde sa sortie) : ce qu'il a écrit avant est lu, puis
  // ses appels échouent aussitôt.
  void _enfant_parti() {
    if (_pidfd >= 0) _boucle->oublier(_pidfd);
    if (_ferme) return;
    if (!_cause.empty()) {
      // Déjà arrêté pour une autre cause : l'enfant n'est pas laissé zombie.
      if (_code_enfant()) _boucle->retirer_enfant(_enfant.pid);
      return;
    }
    if (_enfant.sortie >= 0) _lire(LECTURE_FINALE);
    _lire_erreurs(LECTURE_FINALE);
    _constater_arret(20);
  }

  // Code de fin de l'enfant, s'il a fini (il est alors attendu, une seule fois).
  std::optional<int> _code_enfant() {
    if (!_code) _code = processus::fin_enfant(_enfant.pid);
    return _code;
  }

  void _attendre_fin(steady_clock::time_point limite, int etape) {
    if (_code_enfant()) {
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
    _lire_erreurs(LECTURE_FINALE);
    for (int* fd : {&_enfant.sortie, &_enfant.erreurs, &_pidfd}) {
      if (*fd < 0) continue;
      _boucle->oublier(*fd);
      ::close(*fd);
      *fd = -1;
    }
    if (auto f = std::move(_fin)) {
      _fin = nullptr;
      f();
    }
  }

  void _vider() {
    // Ce qui est écrit ne quitte le tampon qu'une fois la moitié au moins partie : un long message part
    // en un temps linéaire en sa taille.
    while (_ecrit < _a_ecrire.size() && _enfant.entree >= 0) {
      ssize_t n = ::write(_enfant.entree, _a_ecrire.data() + _ecrit, _a_ecrire.size() - _ecrit);
      if (n > 0) {
        _ecrit += static_cast<std::size_t>(n);
        if (_ecrit == _a_ecrire.size()) {
          _a_ecrire.clear();
          _ecrit = 0;
        } else if (_ecrit >= _a_ecrire.size() / 2) {
          _a_ecrire.erase(0, _ecrit);
          _ecrit = 0;
        }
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

  // Lit au plus `budget` octets de la sortie de l'enfant (le reste attend le réveil suivant).
  void _lire(std::size_t budget = LECTURE_PAR_REVEIL) {
    char tampon[65536];
    while (_enfant.sortie >= 0 && budget > 0) {
      ssize_t n = ::read(_enfant.sortie, tampon, std::min(sizeof tampon, budget));
      if (n > 0) {
        budget -= static_cast<std::size_t>(n);
        _decouper(std::string_view(tampon, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // Fin du flux : l'enfant part (ou a fermé sa sortie). On attend un court instant son code ; une
      // dernière ligne sans fin de ligne n'est pas un message.
      _lu.vider();
      _boucle->oublier(_enfant.sortie);
      _constater_arret(20);
      return;
    }
  }

  void _constater_arret(int essais) {
    if (_ferme || !_cause.empty()) return;
    std::string cause = "le serveur MCP s'est arrêté";
    if (auto code = _code_enfant()) {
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

  // Livre les lignes que les octets lus complètent. Chaque octet n'est parcouru qu'une fois : une ligne
  // entière dans les octets lus est lue sur place, la ligne inachevée est gardée dans `_lu`, bornée ;
  // au-delà de la borne, le serveur est arrêté.
  void _decouper(std::string_view octets) {
    while (_enfant.sortie >= 0) {
      const auto fin = octets.find('\n');
      if (fin == std::string_view::npos) {
        if (!_lu.ajouter(octets)) _arreter(MESSAGE_TROP_GROS);
        return;
      }
      const std::string_view ligne = octets.substr(0, fin);
      octets.remove_prefix(fin + 1);
      if (_lu.vide()) {
        _livrer_ligne(ligne);
      } else if (_lu.ajouter(ligne)) {
        _livrer_ligne(_lu.prendre());
      } else {
        return _arreter(MESSAGE_TROP_GROS);
      }
    }
  }

  void _livrer_ligne(std::string_view ligne) {
    if (_ferme) return;
    if (!ligne.empty() && ligne.back() == '\r') ligne.remove_suffix(1);
    // Une ligne qui n'est pas du JSON (journal égaré sur la sortie) est ignorée.
    if (!peut_etre_message(ligne)) return;
    json::Refus refus = json::Refus::illisible;
    auto v = lire_message(ligne, &refus);
    if (!v) {
      if (refus == json::Refus::trop_profond) _refuser(ligne);
      return;
    }
    if (!(v->is_object() || v->is_array())) return;
    if (_rappels.message) _rappels.message(std::move(*v));
  }

  // Un message bien formé mais trop imbriqué pour être lu : la requête à laquelle il répond échoue
  // aussitôt ; quand on ne sait à quoi il répond, le serveur est arrêté avec cette cause.
  void _refuser(std::string_view ligne) {
    MessageRefuse r = examiner_refuse(ligne);
    if (r.reponse) {
      if (_rappels.message) _rappels.message(std::move(*r.reponse));
    } else if (r.illisible) {
      _arreter(MESSAGE_TROP_IMBRIQUE);
    }
  }

  // Le serveur a enfreint une limite du client (message trop gros, ou trop imbriqué sans qu'on sache à
  // quoi il répond) : sa sortie n'est plus lue, il est tué avec son groupe, et ses appels échouent
  // aussitôt avec `cause`.
  void _arreter(const std::string& cause) {
    _lu.vider();
    if (_enfant.sortie >= 0) {
      _boucle->oublier(_enfant.sortie);
      ::close(_enfant.sortie);
      _enfant.sortie = -1;
    }
    _fermer_entree();
    processus::tuer_groupe(_enfant.pid, SIGKILL);
    ::kill(_enfant.pid, SIGKILL);
    if (_cause.empty() && !_ferme && _rappels.faute) _rappels.faute(cause);
    _signaler_fermeture(cause);
  }

  // Lit au plus `budget` octets de l'erreur standard de l'enfant ; chaque ligne complète va à
  // `sur_erreur`, bornée en longueur.
  void _lire_erreurs(std::size_t budget = LECTURE_ERREURS_PAR_REVEIL) {
    if (_enfant.erreurs < 0) return;
    char tampon[16384];
    while (budget > 0) {
      const ssize_t n = ::read(_enfant.erreurs, tampon, std::min(sizeof tampon, budget));
      if (n > 0) {
        budget -= static_cast<std::size_t>(n);
        _ajouter_erreurs(std::string_view(tampon, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // Fin du flux : la dernière ligne, même sans fin de ligne.
      if (!_err.empty() || _err_coupee) _rapporter_erreur();
      _boucle->oublier(_enfant.erreurs);
      ::close(_enfant.erreurs);
      _enfant.erreurs = -1;
      return;
    }
  }

  void _ajouter_erreurs(std::string_view octets) {
    while (!octets.empty()) {
      const auto fin = octets.find('\n');
      const std::string_view morceau = octets.substr(0, fin);
      if (!_err_coupee) {
        const std::size_t place = MAX_LIGNE_ERREUR - _err.size();
        _err.append(morceau.substr(0, place));
        if (morceau.size() > place) _err_coupee = true;
      }
      if (fin == std::string_view::npos) return;
      _rapporter_erreur();
      octets.remove_prefix(fin + 1);
    }
  }

  void _rapporter_erreur() {
    std::string ligne = std::move(_err);
    _err.clear();
    if (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
    if (_err_coupee) ligne += "…";
    _err_coupee = false;
    if (_p.sur_erreur && !texte::est_blanc_seul(ligne)) _p.sur_erreur(std::move(ligne));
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
  std::size_t _ecrit = 0;  // octets de `_a_ecrire` déjà écrits
  Accumulateur _lu{MAX_MESSAGE};  // la ligne inachevée
  std::string _cause;
  std::string _err;          // ligne d'erreur en cours
  bool _err_coupee = false;  // la ligne en cours a dépassé MAX_LIGNE_ERREUR : la suite est jetée
  int _pidfd = -1;           // descripteur de l'enfant : lisible quand il meurt
  std::optional<int> _code;  // code de fin de l'enfant, une fois attendu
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
