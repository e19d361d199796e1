#include "terminal/restauration.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>

#include <unistd.h>

namespace velmora::terminal::restauration {

namespace {

struct Enregistrement {
  int fd_terminal = -1;
  int fd_sortie = -1;
  termios origine{};
  char octets[OCTETS_MAX];
  std::size_t longueur = 0;
  std::atomic<bool> fait{true};
};

Enregistrement g_pile[PROFONDEUR_MAX];
std::atomic<std::size_t> g_profondeur{0};
std::atomic<bool> g_fermee{false};

// Signaux couverts et disposition trouvée à l'installation.
constexpr int SIGNAUX[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr std::size_t NB_SIGNAUX = sizeof SIGNAUX / sizeof SIGNAUX[0];
struct sigaction g_anciennes[NB_SIGNAUX];
bool g_installe[NB_SIGNAUX] = {};
std::terminate_handler g_ancien_terminate = nullptr;

// Les attributs du lancement (`noter_depart`) ; `g_depart_fd` vaut -1 tant qu'ils ne sont pas notés et
// n'est posé qu'une fois `g_depart` écrit.
termios g_depart{};
std::atomic<int> g_depart_fd{-1};
std::once_flag g_une_fois;

void ecrire_brut(int fd, const char* p, std::size_t n) noexcept {
  while (n > 0) {
    const ssize_t e = ::write(fd, p, n);
    if (e > 0) {
      p += e;
      n -= static_cast<std::size_t>(e);
    } else if (!(e < 0 && errno == EINTR)) {
      return;
    }
  }
}

void remettre(Enregistrement& e) noexcept {
  if (e.fait.exchange(true)) return;
  if (e.longueur > 0) ecrire_brut(e.fd_sortie, e.octets, e.longueur);
  ::tcsetattr(e.fd_terminal, TCSADRAIN, &e.origine);
}

bool memes_attributs(const termios& a, const termios& b) noexcept {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && ::cfgetispeed(&a) == ::cfgetispeed(&b) &&
         ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

// Les attributs du lancement remis, quand ils ont changé et que le processus tient le premier plan.
// N'appelle que des fonctions sûres dans un gestionnaire de signal.
void remettre_depart() noexcept {
  const int fd = g_depart_fd.load();
  if (fd < 0 || ::tcgetpgrp(fd) != ::getpgrp()) return;
  termios actuels{};
  if (::tcgetattr(fd, &actuels) != 0 || memes_attributs(actuels, g_depart)) return;
  ::tcsetattr(fd, TCSADRAIN, &g_depart);
}

void gestionnaire(int signal, siginfo_t* info, void* contexte) {
  const int sauve = errno;
  for (std::size_t i = 0; i < NB_SIGNAUX; ++i) {
    if (SIGNAUX[i] != signal || !g_installe[i]) continue;
    const auto& a = g_anciennes[i];
    // Un gestionnaire d'avant reçoit le signal à son tour, le nôtre restant posé : le processus ne
    // meurt pas du signal, c'est à ce gestionnaire de rendre le terminal s'il finit (un SIGINT pris
    // par le programme pendant qu'il tient le terminal en mode brut le laisse tel quel).
    if (a.sa_flags & SA_SIGINFO) {
      a.sa_sigaction(signal, info, contexte);
    } else if (a.sa_handler == SIG_DFL) {
      // Disposition par défaut : le terminal est remis, puis elle reprend la main et le signal relevé
      // termine le processus dès la sortie du gestionnaire (il y est bloqué jusque-là).
      restaurer_tout();
      ::sigaction(signal, &a, nullptr);
      ::raise(signal);
    } else if (a.sa_handler != SIG_IGN) {
      a.sa_handler(signal);
    }
  }
  errno = sauve;
}

void sur_terminate() {
  restaurer_tout();
  if (g_ancien_terminate) g_ancien_terminate();
  std::abort();
}

void installer() {
  for (std::size_t i = 0; i < NB_SIGNAUX; ++i) {
    struct sigaction actuelle {};
    if (::sigaction(SIGNAUX[i], nullptr, &actuelle) != 0) continue;
    if (!(actuelle.sa_flags & SA_SIGINFO) && actuelle.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_sigaction = gestionnaire;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    if (::sigaction(SIGNAUX[i], &action, &g_anciennes[i]) == 0) g_installe[i] = true;
  }
  g_ancien_terminate = std::set_terminate(sur_terminate);
  std::atexit([] { restaurer_tout(); });
}

}  // namespace

std::size_t empiler(int fd_terminal, const termios& origine, int fd_sortie, std::string_view octets) {
  if (octets.size() > OCTETS_MAX) throw std::length_error("octets de remise en état trop longs");
  const std::size_t i = g_profondeur.load();
  if (i >= PROFONDEUR_MAX) throw std::length_error("trop de modes de terminal empilés");
  std::call_once(g_une_fois, installer);
  Enregistrement& e = g_pile[i];
  e.fd_terminal = fd_terminal;
  e.fd_sortie = fd_sortie;
  e.origine = origine;
  if (!octets.empty()) std::memcpy(e.octets, octets.data(), octets.size());
  e.longueur = octets.size();
  e.fait.store(false);
  g_profondeur.store(i + 1);
  return i;
}

void restaurer(std::size_t jeton) noexcept {
  if (jeton >= PROFONDEUR_MAX) return;
  remettre(g_pile[jeton]);
  // On retire du sommet tout ce qui est déjà remis (un garde détruit hors d'ordre attend les autres).
  std::size_t p = g_profondeur.load();
  while (p > 0 && g_pile[p - 1].fait.load()) --p;
  g_profondeur.store(p);
}

void restaurer_tout() noexcept {
  for (std::size_t p = g_profondeur.load(); p > 0; --p) remettre(g_pile[p - 1]);
  remettre_depart();
}

void noter_depart(int fd_terminal) {
  termios t{};
  if (::tcgetattr(fd_terminal, &t) != 0) return;
  std::call_once(g_une_fois, installer);
  g_depart_fd.store(-1);
  g_depart = t;
  g_depart_fd.store(fd_terminal);
}

void fermer() noexcept {
  // Le drapeau d'abord : un garde qui pose son mode après l'avoir lu faux est remis ici.
  g_fermee.store(true);
  restaurer_tout();
}

bool fermee() noexcept { return g_fermee.load(); }

std::size_t profondeur() noexcept { return g_profondeur.load(); }

}  // namespace velmora::terminal::restauration
