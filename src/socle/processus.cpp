#include "socle/processus.hpp"
#include "socle/erreurs_systeme.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

extern char** environ;

namespace velmora::processus {

namespace {

using Horloge = std::chrono::steady_clock;

// Après l'arrêt du groupe, temps laissé aux tubes pour se fermer : au-delà, un descendant sorti du
// groupe les tient ouverts et on cesse de les lire.
constexpr std::chrono::milliseconds VIDANGE_APRES_ARRET{250};
// Période de réveil quand il faut surveiller un drapeau d'annulation (ou l'enfant sans pidfd).
constexpr int PERIODE_SURVEILLANCE_MS = 10;

const char* const PATH_PAR_DEFAUT = "/usr/local/bin:/usr/bin:/bin";

// Ajoute `octets` à la capture bornée. La queue peut grandir jusqu'au double de sa borne avant
// d'être rognée, pour que le coût reste proportionnel au volume lu.
void ajouter(Capture& c, const char* octets, std::size_t n, std::size_t max_tete, std::size_t max_queue) {
  c.total += n;
  if (c.tete.size() < max_tete) {
    std::size_t pris = std::min(n, max_tete - c.tete.size());
    c.tete.append(octets, pris);
    octets += pris;
    n -= pris;
  }
  if (n == 0 || max_queue == 0) return;
  if (n >= max_queue) {
    c.queue.assign(octets + (n - max_queue), max_queue);
    return;
  }
  c.queue.append(octets, n);
  if (c.queue.size() > 2 * max_queue) c.queue.erase(0, c.queue.size() - max_queue);
}

void rogner(Capture& c, std::size_t max_queue) {
  if (c.queue.size() > max_queue) c.queue.erase(0, c.queue.size() - max_queue);
}

void fermer(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Écrit sans jamais recevoir SIGPIPE : le signal est bloqué pour ce fil le temps de l'écriture, et
// consommé s'il a été produit par elle.
ssize_t ecrire_sans_sigpipe(int fd, const char* octets, std::size_t n) {
  sigset_t pipe_seul, ancien;
  sigemptyset(&pipe_seul);
  sigaddset(&pipe_seul, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_seul, &ancien);
  sigset_t en_attente;
  sigpending(&en_attente);
  bool deja = sigismember(&en_attente, SIGPIPE);
  ssize_t r = ::write(fd, octets, n);
  int e = errno;
  if (r < 0 && e == EPIPE && !deja) {
    struct timespec zero {0, 0};
    while (sigtimedwait(&pipe_seul, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &ancien, nullptr);
  errno = e;
  return r;
}

int ms_jusqua(Horloge::time_point t, Horloge::time_point maintenant) {
  if (t <= maintenant) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - maintenant).count() + 1;
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// « <cause en français>: '<objet>' ».
std::string message_systeme(int e, const std::string& objet) { return erreurs_systeme::avec_objet(e, objet); }

// Message d'échec quand le dossier de travail demandé n'est pas un dossier existant.
std::optional<std::string> verifier_dossier(const std::optional<std::string>& cwd) {
  if (!cwd) return std::nullopt;
  struct stat st {};
  if (::stat(cwd->c_str(), &st) != 0) return message_systeme(errno, *cwd);
  if (!S_ISDIR(st.st_mode)) return message_systeme(ENOTDIR, *cwd);
  return std::nullopt;
}

std::vector<char*> vecteur_c(const std::vector<std::string>& v) {
  std::vector<char*> r;
  r.reserve(v.size() + 1);
  for (const auto& a : v) r.push_back(const_cast<char*>(a.c_str()));
  r.push_back(nullptr);
  return r;
}

// Environnement de l'enfant au format execve ; `environ` quand `env` est absent (aucune copie).
char** preparer_env(const std::optional<Environnement>& env, std::vector<std::string>& txt,
                    std::vector<char*>& ptr) {
  if (!env) return environ;
  txt.reserve(env->size());
  for (const auto& [k, v] : *env) {
    std::string l;
    l.reserve(k.size() + 1 + v.size());
    l.append(k).append(1, '=').append(v);
    txt.push_back(std::move(l));
  }
  for (auto& e : txt) ptr.push_back(e.data());
  ptr.push_back(nullptr);
  return ptr.data();
}

// posix_spawn avec masque de signaux vide et dispositions par défaut chez l'enfant (SIGPIPE compris),
// dans une nouvelle session si demandé ; détruit `fa`. Rend 0 ou le code d'erreur.
// `groupe` : l'enfant mène un nouveau groupe (sans nouvelle session).
int lancer(pid_t* pid, const std::string& chemin, posix_spawn_file_actions_t& fa, bool session, char** argv,
           char** envp, bool groupe = false) {
  // Un descripteur ouvert ailleurs sans O_CLOEXEC (bibliothèque, processus parent) ne passe pas non plus.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short drapeaux = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (session) drapeaux |= POSIX_SPAWN_SETSID;
  if (groupe) {
    drapeaux |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, drapeaux);
  sigset_t vide, tous;
  sigemptyset(&vide);
  sigfillset(&tous);
  posix_spawnattr_setsigmask(&attr, &vide);
  posix_spawnattr_setsigdefault(&attr, &tous);
  int e = ::posix_spawn(pid, chemin.c_str(), &fa, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return e;
}

int code_de(int statut) {
  if (WIFEXITED(statut)) return WEXITSTATUS(statut);
  if (WIFSIGNALED(statut)) return -WTERMSIG(statut);
  return -1;
}

// Cherche `programme` comme chercher_programme ; quand il n'est pas trouvé, `cause` reçoit la raison
// (errno) : EISDIR pour un dossier nommé par un chemin, EACCES pour un fichier qui existe mais ne peut
// être exécuté, sinon l'échec de stat (ENOENT le plus souvent).
std::optional<std::string> chercher(const std::string& programme, const Environnement* env, int& cause) {
  cause = ENOENT;
  if (programme.empty()) return std::nullopt;
  auto examiner = [&](const std::string& candidat, bool chemin_donne) {
    struct stat st {};
    if (::stat(candidat.c_str(), &st) != 0) {
      if (chemin_donne) cause = errno;
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      if (chemin_donne) cause = EISDIR;
      return false;
    }
    if (::access(candidat.c_str(), X_OK) != 0) {
      cause = EACCES;
      return false;
    }
    return true;
  };
  if (programme.find('/') != std::string::npos) {
    if (examiner(programme, true)) return programme;
    return std::nullopt;
  }
  std::string path;
  if (env) {
    auto it = env->find("PATH");
    path = it != env->end() ? it->second : PATH_PAR_DEFAUT;
  } else {
    const char* p = ::getenv("PATH");
    path = p ? p : PATH_PAR_DEFAUT;
  }
  std::size_t debut = 0;
  while (debut <= path.size()) {
    auto fin = path.find(':', debut);
    if (fin == std::string::npos) fin = path.size();
    std::string_view dossier = std::string_view(path).substr(debut, fin - debut);
    if (dossier.empty()) dossier = ".";
    std::string candidat;
    candidat.reserve(dossier.size() + 1 + programme.size());
    candidat.append(dossier).append(1, '/').append(programme);
    if (examiner(candidat, false)) return candidat;
    debut = fin + 1;
  }
  return std::nullopt;
}

// Le chemin du programme à lancer pour `argv`, ou (absent) le texte de l'échec dans `erreur` : argument
// vide, programme introuvable ou qui ne peut être lancé (sa vraie cause), dossier de travail absent.
std::optional<std::string> programme_a_lancer(const std::vector<std::string>& argv,
                                              const std::optional<Environnement>& env,
                                              const std::optional<std::string>& cwd, std::string& erreur) {
  if (argv.empty()) {
    erreur = "argument vide";
    return std::nullopt;
  }
  int cause = 0;
  auto chemin = chercher(argv[0], env ? &*env : nullptr, cause);
  if (!chemin) {
    erreur = message_systeme(cause, argv[0]);
    return std::nullopt;
  }
  if (auto m = verifier_dossier(cwd)) {
    erreur = *m;
    return std::nullopt;
  }
  return chemin;
}

// Les tubes entre `executer` et l'enfant ([0] : lecture, [1] : écriture). Tous sont créés avec
// O_CLOEXEC : un lancement simultané sur un autre fil n'en hérite jamais ; seules les copies faites pour
// l'enfant (dup2) perdent ce drapeau.
struct Tubes {
  int sortie[2] = {-1, -1}, erreurs[2] = {-1, -1}, entree[2] = {-1, -1};

  void tout_fermer() {
    for (int* p : {sortie, erreurs, entree}) {
      fermer(p[0]);
      fermer(p[1]);
    }
  }
  // Après le lancement : le parent lâche les bouts que seul l'enfant utilise.
  void fermer_cote_enfant() {
    fermer(sortie[1]);
    fermer(erreurs[1]);
    fermer(entree[0]);
  }
};

// Crée les tubes que demande `o` (erreurs à part, entrée à écrire). Sortie : 0, ou errno de l'échec
// (alors rien ne reste ouvert).
int ouvrir_tubes(const Options& o, Tubes& t) {
  if (::pipe2(t.sortie, O_CLOEXEC) != 0 || (!o.fusionner_sorties && ::pipe2(t.erreurs, O_CLOEXEC) != 0) ||
      (o.entree && !o.entree_terminal && ::pipe2(t.entree, O_CLOEXEC) != 0)) {
    int e = errno;
    t.tout_fermer();
    return e;
  }
  return 0;
}

// Initialise `fa` : descripteurs 0, 1 et 2 de l'enfant branchés sur les tubes (ou /dev/null, ou
// l'entrée du terminal), et son dossier de travail.
void preparer_descripteurs(const Options& o, const Tubes& t, posix_spawn_file_actions_t& fa) {
  posix_spawn_file_actions_init(&fa);
  if (o.entree_terminal) {
    // fd 0 hérité tel quel.
  } else if (o.entree) {
    posix_spawn_file_actions_adddup2(&fa, t.entree[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, t.sortie[1], 1);
  posix_spawn_file_actions_adddup2(&fa, o.fusionner_sorties ? t.sortie[1] : t.erreurs[1], 2);
  if (o.cwd) posix_spawn_file_actions_addchdir_np(&fa, o.cwd->c_str());
}

// Suivi d'un enfant lancé par `executer` : lit ses sorties, écrit son entrée, l'arrête sur annulation
// ou délai (SIGTERM puis SIGKILL après la grâce), puis le recueille.
// Fin, y compris quand un rappel de l'appelant lève (destructeur) : tout ce qui reste du groupe est tué
// pendant que l'enfant, zombie, garde le groupe réservé (aucun processus laissé derrière, et jamais un
// groupe réattribué), puis l'enfant est recueilli et les descripteurs fermés.
class Surveillance {
 public:
  Surveillance(const Options& o, pid_t pid, Tubes& tubes, Resultat& res, Horloge::time_point debut)
      : _o(o), _pid(pid), _tubes(tubes), _res(res), _debut(debut) {}
  Surveillance(const Surveillance&) = delete;
  Surveillance& operator=(const Surveillance&) = delete;
  ~Surveillance() {
    if (!_conclu) _conclure();
  }

  // Suit l'enfant jusqu'à ce qu'il soit sorti et ses tubes fermés, ou jusqu'à la fin de la vidange
  // après un arrêt. Sortie : le statut de waitpid. Exceptions : celles de `sur_donnees`.
  int suivre() {
    _pidfd = static_cast<int>(::syscall(SYS_pidfd_open, _pid, 0));
    _a_ecrire = _o.entree && !_o.entree_terminal ? std::string_view(*_o.entree) : std::string_view();
    int& entree = _tubes.entree[1];
    if (entree >= 0) {
      ::fcntl(entree, F_SETFL, ::fcntl(entree, F_GETFL) | O_NONBLOCK);
      if (_a_ecrire.empty()) fermer(entree);
    }
    if (_o.delai) _echeance = _debut + *_o.delai;

    while (true) {
      _verifier_enfant();
      if (_tubes.sortie[0] < 0 && _tubes.erreurs[0] < 0 && _enfant_fini) {
        _fin_naturelle = !_tue && !_termine_envoye;
        break;
      }
      auto maintenant = Horloge::now();
      _arreter_si_demande(maintenant);
      if (_tue && maintenant >= _instant_tue + VIDANGE_APRES_ARRET) break;
      if (!_attendre_et_echanger(maintenant)) break;
    }
    _conclure();
    return _statut;
  }

 private:
  // Signal à tout le groupe quand l'enfant le mène, à l'enfant seul sinon (jamais à notre propre groupe).
  void _signaler(int sig) {
    if (_o.nouvelle_session) {
      if (::kill(-_pid, sig) == 0) return;
    }
    ::kill(_pid, sig);
  }

  void _verifier_enfant() {
    if (_enfant_fini) return;
    siginfo_t info{};
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == _pid)
      _enfant_fini = true;
  }

  void _tuer(Horloge::time_point maintenant) {
    _signaler(SIGKILL);
    _tue = true;
    _instant_tue = maintenant;
  }

  // Annulation ou délai dépassé : entrée fermée, SIGTERM (ou SIGKILL sans grâce) ; SIGKILL à la fin
  // de la grâce ou dès que l'enfant est sorti.
  void _arreter_si_demande(Horloge::time_point maintenant) {
    if (!_tue && !_termine_envoye) {
      bool arreter = false;
      if (_o.annulation && _o.annulation->load()) {
        _res.annule = true;
        arreter = true;
      } else if (_echeance && maintenant >= *_echeance) {
        _res.delai_depasse = true;
        arreter = true;
      }
      if (arreter) {
        fermer(_tubes.entree[1]);
        if (_o.grace.count() > 0 && !_enfant_fini) {
          _signaler(SIGTERM);
          _termine_envoye = true;
          _instant_terme = maintenant;
        } else {
          _tuer(maintenant);
        }
      }
    }
    if (_termine_envoye && !_tue && (_enfant_fini || maintenant >= _instant_terme + _o.grace)) _tuer(maintenant);
  }

  // Attente : tubes, entrée à écrire, fin de l'enfant, prochaine échéance ; puis lit et écrit ce qui
  // est prêt. Sortie : faux quand poll échoue (le suivi s'arrête).
  bool _attendre_et_echanger(Horloge::time_point maintenant) {
    struct pollfd pfd[4];
    int n = 0, i_sortie = -1, i_erreurs = -1, i_entree = -1;
    if (_tubes.sortie[0] >= 0) { i_sortie = n; pfd[n++] = {_tubes.sortie[0], POLLIN, 0}; }
    if (_tubes.erreurs[0] >= 0) { i_erreurs = n; pfd[n++] = {_tubes.erreurs[0], POLLIN, 0}; }
    if (_tubes.entree[1] >= 0) { i_entree = n; pfd[n++] = {_tubes.entree[1], POLLOUT, 0}; }
    if (_pidfd >= 0 && !_enfant_fini) pfd[n++] = {_pidfd, POLLIN, 0};
    int r = ::poll(pfd, static_cast<nfds_t>(n), _attente_ms(maintenant));
    if (r < 0) return errno == EINTR;
    if (i_sortie >= 0) _lire(_tubes.sortie[0], pfd[i_sortie].revents, _res.sortie, 1);
    if (i_erreurs >= 0) _lire(_tubes.erreurs[0], pfd[i_erreurs].revents, _res.erreurs, 2);
    if (i_entree >= 0) _ecrire_entree(pfd[i_entree].revents);
    return true;
  }

  // Délai de poll jusqu'au prochain événement à surveiller ; -1 : aucun.
  int _attente_ms(Horloge::time_point maintenant) const {
    int attente = -1;
    auto borner = [&](int ms) { attente = attente < 0 ? ms : std::min(attente, ms); };
    if (!_tue && !_termine_envoye && _echeance) borner(ms_jusqua(*_echeance, maintenant));
    if (!_tue && !_termine_envoye && _o.annulation) borner(PERIODE_SURVEILLANCE_MS);
    if (_termine_envoye && !_tue) borner(ms_jusqua(_instant_terme + _o.grace, maintenant));
    if (_tue) borner(ms_jusqua(_instant_tue + VIDANGE_APRES_ARRET, maintenant));
    if (_pidfd < 0 && !_enfant_fini) borner(PERIODE_SURVEILLANCE_MS);
    return attente;
  }

  void _lire(int& fd, short revents, Capture& c, int flux) {
    static thread_local char tampon[1 << 16];
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
    ssize_t lu = ::read(fd, tampon, sizeof tampon);
    if (lu > 0) {
      ajouter(c, tampon, static_cast<std::size_t>(lu), _o.max_tete, _o.max_queue);
      if (_o.sur_donnees) _o.sur_donnees(flux, std::string_view(tampon, static_cast<std::size_t>(lu)));
    } else if (lu == 0 || (errno != EINTR && errno != EAGAIN)) {
      fermer(fd);
    }
  }

  void _ecrire_entree(short revents) {
    int& entree = _tubes.entree[1];
    if (!revents) return;
    if (revents & (POLLERR | POLLHUP)) {
      fermer(entree);
      return;
    }
    ssize_t ecrit = ecrire_sans_sigpipe(entree, _a_ecrire.data(), std::min<std::size_t>(_a_ecrire.size(), 1 << 16));
    if (ecrit > 0) {
      _a_ecrire.remove_prefix(static_cast<std::size_t>(ecrit));
      if (_a_ecrire.empty()) fermer(entree);
    } else if (ecrit < 0 && errno != EINTR && errno != EAGAIN) {
      fermer(entree);
    }
  }

  void _conclure() {
    _conclu = true;
    if (_o.nouvelle_session && (_o.tuer_groupe_a_la_fin || !_fin_naturelle)) ::kill(-_pid, SIGKILL);
    else if (!_enfant_fini) ::kill(_pid, SIGKILL);
    while (::waitpid(_pid, &_statut, 0) < 0 && errno == EINTR) {
    }
    fermer(_pidfd);
    _tubes.tout_fermer();
  }

  const Options& _o;
  const pid_t _pid;
  Tubes& _tubes;
  Resultat& _res;
  const Horloge::time_point _debut;
  int _pidfd = -1;
  std::string_view _a_ecrire;
  std::optional<Horloge::time_point> _echeance;
  bool _enfant_fini = false;    // l'enfant est sorti (encore zombie : son pid et son groupe restent réservés)
  bool _fin_naturelle = false;  // l'enfant est sorti de lui-même et ses tubes sont fermés
  bool _termine_envoye = false, _tue = false;
  Horloge::time_point _instant_terme{}, _instant_tue{};
  int _statut = 0;
  bool _conclu = false;
};

}  // namespace

Environnement environnement_courant() {
  Environnement env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view ligne(*e);
    auto egal = ligne.find('=');
    if (egal == std::string_view::npos) continue;
    env.emplace(std::string(ligne.substr(0, egal)), std::string(ligne.substr(egal + 1)));
  }
  return env;
}

std::optional<std::string> chercher_programme(const std::string& programme, const Environnement* env) {
  int cause = 0;
  return chercher(programme, env, cause);
}

std::string chemin_executable() {
  std::error_code ec;
#if defined(__APPLE__)
  uint32_t taille = 0;
  _NSGetExecutablePath(nullptr, &taille);
  std::string tampon(taille, '\0');
  if (_NSGetExecutablePath(tampon.data(), &taille) != 0) return "";
  const std::filesystem::path p = std::filesystem::canonical(std::filesystem::path(tampon.c_str()), ec);
#else
  const std::filesystem::path p = std::filesystem::canonical("/proc/self/exe", ec);
#endif
  return ec ? std::string() : p.string();
}

void arreter_comme_ctrl_z() noexcept {
  struct sigaction defaut {}, ancien {};
  defaut.sa_handler = SIG_DFL;
  sigemptyset(&defaut.sa_mask);
  ::sigaction(SIGTSTP, &defaut, &ancien);
  if (ancien.sa_flags & SA_SIGINFO || ancien.sa_handler != SIG_IGN) {
    sigset_t tstp, avant;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &tstp, &avant);
    // Remis à ce fil : l'arrêt a lieu avant le retour de l'appel. Un groupe orphelin (pas de shell
    // pour le reprendre) n'est pas arrêté : l'appel revient aussitôt.
    ::raise(SIGTSTP);
    ::pthread_sigmask(SIG_SETMASK, &avant, nullptr);
  }
  ::sigaction(SIGTSTP, &ancien, nullptr);
}

namespace {

// Groupe d'une commande au terminal qui en tient le premier plan, 0 sans elle ; celui qui l'efface
// reprend le terminal.
std::atomic<pid_t> _groupe_au_terminal{0};

// Premier plan du terminal (entrée standard) donné à `groupe`. SIGTTOU bloqué sur ce fil le temps de
// l'appel : un programme qui n'est plus au premier plan n'est pas arrêté en le reprenant.
void donner_terminal(pid_t groupe) noexcept {
  sigset_t ttou, avant;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &avant);
  while (::tcsetpgrp(STDIN_FILENO, groupe) != 0 && errno == EINTR) {
  }
  ::pthread_sigmask(SIG_SETMASK, &avant, nullptr);
}

// Le terminal repris, puis le programme arrêté comme par Ctrl-Z (sauf quand il ignore SIGTSTP) ;
// rend la main à sa reprise.
void suspendre_avec_le_groupe(pid_t groupe) {
  if (_groupe_au_terminal.exchange(0) == groupe) donner_terminal(::getpgrp());
  arreter_comme_ctrl_z();
  _groupe_au_terminal.store(groupe);
  donner_terminal(groupe);
  ::kill(-groupe, SIGCONT);
}

}  // namespace

void reprendre_terminal() noexcept {
  if (_groupe_au_terminal.exchange(0) != 0) donner_terminal(::getpgrp());
}

void tuer_groupe(pid_t pgid, int signal) {
  if (pgid > 0) ::kill(-pgid, signal);
}

Resultat executer(const Options& o) {
  Resultat res;
  const auto debut = Horloge::now();
  auto echec = [&](const std::string& message) {
    res.lance = false;
    res.erreur = message;
    res.duree = Horloge::now() - debut;
    return res;
  };
  // Programme cherché dans le PATH de l'environnement de l'enfant.
  std::string erreur;
  auto chemin = programme_a_lancer(o.argv, o.env, o.cwd, erreur);
  if (!chemin) return echec(erreur);

  auto argv = vecteur_c(o.argv);
  std::vector<std::string> env_txt;
  std::vector<char*> envp;
  char** envp_final = preparer_env(o.env, env_txt, envp);

  Tubes tubes;
  if (int e = ouvrir_tubes(o, tubes); e != 0) return echec(erreurs_systeme::cause(e));
  posix_spawn_file_actions_t fa;
  preparer_descripteurs(o, tubes, fa);

  pid_t pid = -1;
  int e = lancer(&pid, *chemin, fa, o.nouvelle_session, argv.data(), envp_final);
  if (e != 0) {
    tubes.tout_fermer();
    return echec(message_systeme(e, o.argv[0]));
  }
  res.lance = true;
  tubes.fermer_cote_enfant();

  Surveillance surveillance(o, pid, tubes, res, debut);
  if (o.au_lancement) o.au_lancement(pid);
  res.code = code_de(surveillance.suivre());
  rogner(res.sortie, o.max_queue);
  rogner(res.erreurs, o.max_queue);
  res.duree = Horloge::now() - debut;
  return res;
}

Resultat executer_au_terminal(const OptionsTerminal& o) {
  Resultat res;
  const auto debut = Horloge::now();
  auto chemin = programme_a_lancer(o.argv, o.env, o.cwd, res.erreur);
  if (!chemin) return res;
  auto argv = vecteur_c(o.argv);
  std::vector<std::string> env_txt;
  std::vector<char*> envp;
  char** envp_final = preparer_env(o.env, env_txt, envp);

  // Attributs du terminal gardés pour être remis tels quels, quoi que la commande en ait fait.
  struct termios attributs {};
  const bool terminal = ::isatty(0) && ::tcgetattr(0, &attributs) == 0;
  struct sigaction ignorer {}, ancien_int {}, ancien_quit {};
  ignorer.sa_handler = SIG_IGN;
  sigemptyset(&ignorer.sa_mask);
  ::sigaction(SIGINT, &ignorer, &ancien_int);
  ::sigaction(SIGQUIT, &ignorer, &ancien_quit);

  int tube[2] = {-1, -1};
  std::exception_ptr echec, echec_lancement;
  if (o.sur_sortie && ::pipe2(tube, O_CLOEXEC) != 0) {
    res.erreur = erreurs_systeme::cause(errno);
    ::sigaction(SIGINT, &ancien_int, nullptr);
    ::sigaction(SIGQUIT, &ancien_quit, nullptr);
    return res;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (o.sur_sortie) posix_spawn_file_actions_adddup2(&fa, tube[1], 1);
  if (o.cwd) posix_spawn_file_actions_addchdir_np(&fa, o.cwd->c_str());
  // Le premier plan donné par l'enfant lui-même avant l'exécution : il ne lit jamais le terminal
  // depuis l'arrière-plan.
  const bool premier_plan = terminal && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
#if defined(__GLIBC__)
  if (premier_plan) posix_spawn_file_actions_addtcsetpgrp_np(&fa, STDIN_FILENO);
#endif
  pid_t pid = -1;
  int e = lancer(&pid, *chemin, fa, false, argv.data(), envp_final, premier_plan);
  fermer(tube[1]);
  if (e != 0) {
    fermer(tube[0]);
    res.erreur = message_systeme(e, o.argv[0]);
  } else {
    res.lance = true;
    if (premier_plan) {
      _groupe_au_terminal.store(pid);
      donner_terminal(pid);
      // Un échec de l'appelant remonte une fois l'enfant attendu et le terminal remis.
      try {
        if (o.au_lancement) o.au_lancement(pid);
      } catch (...) {
        echec_lancement = std::current_exception();
      }
    }
    if (o.sur_sortie) {
      char tampon[16384];
      for (;;) {
        // Au premier plan, un enfant arrêté par Ctrl-Z ne ferme jamais le tube : son arrêt est guetté
        // entre deux lectures, pour que le programme s'arrête avec lui et rende le terminal.
        if (premier_plan) {
          pollfd p{tube[0], POLLIN, 0};
          const int pret = ::poll(&p, 1, 200);
          if (pret < 0 && errno != EINTR) break;
          if (pret <= 0) {
            siginfo_t si{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &si, WSTOPPED | WNOHANG) == 0 && si.si_pid == pid)
              suspendre_avec_le_groupe(pid);
            continue;
          }
        }
        const ssize_t n = ::read(tube[0], tampon, sizeof tampon);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Un échec de l'appelant n'arrête pas la lecture : l'enfant ne reste jamais bloqué sur un tube
        // plein, il est attendu et le terminal remis avant que l'échec ne remonte.
        if (echec) continue;
        try {
          o.sur_sortie(std::string_view(tampon, static_cast<std::size_t>(n)));
        } catch (...) {
          echec = std::current_exception();
        }
      }
      fermer(tube[0]);
    }
    int statut = 0;
    for (;;) {
      if (::waitpid(pid, &statut, premier_plan ? WUNTRACED : 0) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (!WIFSTOPPED(statut)) break;
      suspendre_avec_le_groupe(pid);
    }
    res.code = code_de(statut);
    if (premier_plan) reprendre_terminal();
  }
  if (terminal) ::tcsetattr(0, TCSADRAIN, &attributs);
  ::sigaction(SIGINT, &ancien_int, nullptr);
  ::sigaction(SIGQUIT, &ancien_quit, nullptr);
  res.duree = Horloge::now() - debut;
  if (echec_lancement) std::rethrow_exception(echec_lancement);
  if (echec) std::rethrow_exception(echec);
  return res;
}

Interactif lancer_interactif(const OptionsInteractif& o) {
  Interactif r;
  auto chemin = programme_a_lancer(o.argv, o.env, o.cwd, r.erreur);
  if (!chemin) return r;
  auto argv = vecteur_c(o.argv);
  std::vector<std::string> env_txt;
  std::vector<char*> envp;
  char** envp_final = preparer_env(o.env, env_txt, envp);
  int entree[2] = {-1, -1}, sortie[2] = {-1, -1}, erreurs[2] = {-1, -1};
  if (::pipe2(entree, O_CLOEXEC) != 0 || ::pipe2(sortie, O_CLOEXEC) != 0 ||
      (o.erreur_tube && ::pipe2(erreurs, O_CLOEXEC) != 0)) {
    r.erreur = erreurs_systeme::cause(errno);
    for (int* p : {entree, sortie, erreurs}) {
      fermer(p[0]);
      fermer(p[1]);
    }
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, entree[0], 0);
  posix_spawn_file_actions_adddup2(&fa, sortie[1], 1);
  if (o.erreur_tube) posix_spawn_file_actions_adddup2(&fa, erreurs[1], 2);
  if (o.cwd) posix_spawn_file_actions_addchdir_np(&fa, o.cwd->c_str());
  pid_t pid = -1;
  int e = lancer(&pid, *chemin, fa, o.nouvelle_session, argv.data(), envp_final);
  fermer(entree[0]);
  fermer(sortie[1]);
  fermer(erreurs[1]);
  if (e != 0) {
    fermer(entree[1]);
    fermer(sortie[0]);
    fermer(erreurs[0]);
    r.erreur = message_systeme(e, o.argv[0]);
    return r;
  }
  for (int fd : {entree[1], sortie[0], erreurs[0]})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  r.pid = pid;
  r.entree = entree[1];
  r.sortie = sortie[0];
  r.erreurs = erreurs[0];
  return r;
}

std::optional<int> fin_enfant(pid_t pid, bool bloquer) {
  if (pid <= 0) return -1;
  int statut = 0;
  while (true) {
    pid_t r = ::waitpid(pid, &statut, bloquer ? 0 : WNOHANG);
    if (r == pid) return code_de(statut);
    if (r == 0) return std::nullopt;
    if (errno == EINTR) continue;
    return -1;
  }
}

bool lancer_detache(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  const std::optional<std::string> chemin = chercher_programme(argv[0]);
  if (!chemin) return false;
  // Tout est préparé avant fork : l'enfant n'appelle que des fonctions sûres après fork.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int tube[2];
  if (::pipe2(tube, O_CLOEXEC) != 0) return false;
  const pid_t enfant = ::fork();
  if (enfant < 0) {
    fermer(tube[0]);
    fermer(tube[1]);
    return false;
  }
  if (enfant == 0) {
    ::setsid();
    const pid_t petit = ::fork();
    if (petit != 0) ::_exit(petit < 0 ? 1 : 0);
    sigset_t vide;
    sigemptyset(&vide);
    ::sigprocmask(SIG_SETMASK, &vide, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    const int nul = ::open("/dev/null", O_RDWR);
    if (nul >= 0) {
      ::dup2(nul, 0);
      ::dup2(nul, 1);
      ::dup2(nul, 2);
      if (nul > 2) ::close(nul);
    }
    ::execve(chemin->c_str(), args.data(), environ);
    // Échec de l'exécution : signalé au parent par un octet sur le tube (fermé sinon par l'exécution).
    const char octet = 1;
    [[maybe_unused]] const ssize_t n = ::write(tube[1], &octet, 1);
    ::_exit(127);
  }
  fermer(tube[1]);
  int statut = 0;
  while (::waitpid(enfant, &statut, 0) < 0 && errno == EINTR) {
  }
  char octet = 0;
  ssize_t lu;
  while ((lu = ::read(tube[0], &octet, 1)) < 0 && errno == EINTR) {
  }
  fermer(tube[0]);
  return WIFEXITED(statut) && WEXITSTATUS(statut) == 0 && lu == 0;
}

}  // namespace velmora::processus
