// Commande au premier plan du terminal (`executer_au_terminal`) : premier plan donné au groupe de
// l'enfant et repris ensuite, Ctrl-Z suivi, ou touches relayées à un bac à sable.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "socle/erreurs_systeme.hpp"
#include "socle/processus.hpp"
#include "socle/processus_interne.hpp"
#include "socle/processus_relais.hpp"

namespace velmora::processus {

using namespace interne;

namespace {

using Horloge = std::chrono::steady_clock;

// Période de réveil pour guetter la fin de l'enfant quand pidfd manque.
constexpr int PERIODE_SANS_PIDFD_MS = 50;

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
  processus::arreter_comme_ctrl_z();
  _groupe_au_terminal.store(groupe);
  donner_terminal(groupe);
  ::kill(-groupe, SIGCONT);
}

// Remet un morceau de la sortie à l'appelant ; son premier échec est gardé (la lecture continue, pour
// que l'enfant ne reste jamais bloqué sur un tube plein) et remonte après l'attente.
void remettre(const OptionsTerminal& o, const char* octets, ssize_t n, std::exception_ptr& echec) {
  if (echec) return;
  try {
    o.sur_sortie(std::string_view(octets, static_cast<std::size_t>(n)));
  } catch (...) {
    echec = std::current_exception();
  }
}

// Attente de l'enfant qui tient le premier plan (ou qui reste dans le groupe du programme) : sortie lue
// jusqu'à la fermeture du tube ; un arrêt de l'enfant (Ctrl-Z) arrête le programme avec lui.
int attendre_au_premier_plan(const OptionsTerminal& o, pid_t pid, int& tube, bool premier_plan,
                             std::exception_ptr& echec) {
  if (o.sur_sortie) {
    char tampon[16384];
    for (;;) {
      // Au premier plan, un enfant arrêté par Ctrl-Z ne ferme jamais le tube : son arrêt est guetté
      // entre deux lectures, pour que le programme s'arrête avec lui et rende le terminal.
      if (premier_plan) {
        pollfd p{tube, POLLIN, 0};
        const int pret = ::poll(&p, 1, 200);
        if (pret < 0 && errno != EINTR) break;
        if (pret <= 0) {
          siginfo_t si{};
          if (::waitid(P_PID, static_cast<id_t>(pid), &si, WSTOPPED | WNOHANG) == 0 && si.si_pid == pid)
            suspendre_avec_le_groupe(pid);
          continue;
        }
      }
      const ssize_t n = ::read(tube, tampon, sizeof tampon);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      remettre(o, tampon, n, echec);
    }
    fermer(tube);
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
  return statut;
}

// Attente d'un enfant hors du premier plan dont les touches passent par `relais` : réveillée par un
// signal noté, la sortie à lire ou la fin de l'enfant.
int attendre_avec_relais(const OptionsTerminal& o, pid_t pid, int& tube, RelaisSignaux& relais,
                         std::exception_ptr& echec) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool fini = false;
  char tampon[16384];
  for (;;) {
    if (!fini) {
      siginfo_t si{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid)
        fini = true;
    }
    if (fini && tube < 0) break;
    pollfd p[3];
    nfds_t n = 0;
    p[n++] = {relais.descripteur(), POLLIN, 0};
    const nfds_t i_tube = n;
    if (tube >= 0) p[n++] = {tube, POLLIN, 0};
    if (!fini && pidfd >= 0) p[n++] = {pidfd, POLLIN, 0};
    int attente = relais.attente_ms();
    if (!fini && pidfd < 0 && (attente < 0 || attente > PERIODE_SANS_PIDFD_MS)) attente = PERIODE_SANS_PIDFD_MS;
    const int pret = ::poll(p, n, attente);
    if (pret < 0 && errno != EINTR) break;
    relais.traiter();
    relais.surveiller();
    if (pret > 0 && tube >= 0 && (p[i_tube].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t lu = ::read(tube, tampon, sizeof tampon);
      if (lu > 0) {
        remettre(o, tampon, lu, echec);
      } else if (lu == 0 || errno != EINTR) {
        fermer(tube);
      }
    }
  }
  fermer(tube);
  fermer(pidfd);
  int statut = 0;
  while (::waitpid(pid, &statut, 0) < 0 && errno == EINTR) {
  }
  return statut;
}

}  // namespace

namespace interne {

void arreter_comme_ctrl_z(const struct sigaction& avant) {
  if (!(avant.sa_flags & SA_SIGINFO) && avant.sa_handler == SIG_IGN) return;
  struct sigaction defaut {}, en_place {};
  defaut.sa_handler = SIG_DFL;
  sigemptyset(&defaut.sa_mask);
  ::sigaction(SIGTSTP, &defaut, &en_place);
  sigset_t tstp, masque;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &tstp, &masque);
  // Remis à ce fil : l'arrêt a lieu avant le retour de l'appel.
  ::raise(SIGTSTP);
  ::pthread_sigmask(SIG_SETMASK, &masque, nullptr);
  ::sigaction(SIGTSTP, &en_place, nullptr);
}

}  // namespace interne

void arreter_comme_ctrl_z() noexcept {
  struct sigaction actuelle {};
  ::sigaction(SIGTSTP, nullptr, &actuelle);
  interne::arreter_comme_ctrl_z(actuelle);
}

void reprendre_terminal() noexcept {
  if (_groupe_au_terminal.exchange(0) != 0) donner_terminal(::getpgrp());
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
  const bool premier_plan = terminal && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
  // Avec le relais, l'enfant mène son groupe mais le programme garde le premier plan ; les gestionnaires
  // sont posés avant le lancement, pour qu'aucune touche ne se perde entre les deux.
  std::optional<RelaisSignaux> relais;
  if (premier_plan && o.relais_signaux) relais.emplace();
  // Sans tube, les touches notées n'iraient nulle part : le premier plan est alors donné à l'enfant.
  if (relais && relais->descripteur() < 0) relais.reset();
  // Sans relais, le premier plan donné par l'enfant lui-même avant l'exécution : il ne lit jamais le
  // terminal depuis l'arrière-plan.
#if defined(__GLIBC__)
  if (premier_plan && !relais) posix_spawn_file_actions_addtcsetpgrp_np(&fa, STDIN_FILENO);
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
      if (!relais) {
        _groupe_au_terminal.store(pid);
        donner_terminal(pid);
      }
      // Un échec de l'appelant remonte une fois l'enfant attendu et le terminal remis.
      try {
        if (o.au_lancement) o.au_lancement(pid);
      } catch (...) {
        echec_lancement = std::current_exception();
      }
    }
    int statut = 0;
    if (relais) {
      relais->suivre(pid);
      statut = attendre_avec_relais(o, pid, tube[0], *relais, echec);
    } else {
      statut = attendre_au_premier_plan(o, pid, tube[0], premier_plan, echec);
    }
    res.code = code_de(statut);
    if (premier_plan && !relais) reprendre_terminal();
  }
  relais.reset();
  if (terminal) ::tcsetattr(0, TCSADRAIN, &attributs);
  ::sigaction(SIGINT, &ancien_int, nullptr);
  ::sigaction(SIGQUIT, &ancien_quit, nullptr);
  res.duree = Horloge::now() - debut;
  if (echec_lancement) std::rethrow_exception(echec_lancement);
  if (echec) std::rethrow_exception(echec);
  return res;
}

}  // namespace velmora::processus
