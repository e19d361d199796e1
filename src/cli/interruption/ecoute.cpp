#include "cli/interruption/ecoute.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "cli/console/attente.hpp"
#include "cli/console/confirmation.hpp"
#include "cli/saisie.hpp"
#include "socle/texte.hpp"
#include "terminal/mode_brut.hpp"

namespace velmora::interruption {

namespace {

void ecrire(std::string_view t) {
  while (!t.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, t.data(), t.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // l'écho perdu ne doit pas arrêter la surveillance
    }
    t.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Nombre d'octets d'un caractère UTF-8 d'après son premier octet (1 pour un octet invalide).
std::size_t longueur_utf8(unsigned char tete) {
  if (tete >= 0xF0 && tete < 0xF8) return 4;
  if (tete >= 0xE0) return 3;
  if (tete >= 0xC0) return 2;
  return 1;
}

// Ce que le tour de boucle a vu.
enum class Vu { rien, interruption, fin_fil, octet, fin_entree };

}  // namespace

void FilTravail::terminer() {
  {
    std::lock_guard l(_m);
    _fini = true;
  }
  _cv.notify_all();
  _reveil.signaler();
}

bool FilTravail::vivant() const {
  std::lock_guard l(_m);
  return !_fini;
}

bool FilTravail::attendre(std::chrono::milliseconds limite) {
  std::unique_lock l(_m);
  return _cv.wait_for(l, limite, [this] { return _fini; });
}

void FilTravail::attendre() {
  std::unique_lock l(_m);
  _cv.wait(l, [this] { return _fini; });
}

bool can_watch_stdin() { return ::isatty(STDIN_FILENO) == 1; }

void clear_line() {
  ecrire("\r\x1b[K");
  std::fflush(stdout);
}

std::optional<std::string> watch_stdin(Agent& agent, FilTravail& thread, FileEvenements& events,
                                       const OnTool& on_tool, const OnStatus& on_status) {
  struct termios ancien {};
  if (::tcgetattr(STDIN_FILENO, &ancien) != 0)
    throw std::system_error(errno, std::generic_category(), "attributs du terminal illisibles");
  std::vector<std::string> tampon;  // un caractère (UTF-8) par case
  console::noter_ecoute(true);
  struct Nettoyage {
    struct termios attributs;
    ~Nettoyage() {
      console::noter_ecoute(false);
      if (console::attente_ecoute()) console::livrer_reponse_ecoute(false);
      console::marquer_saisie(false);
      ::tcsetattr(STDIN_FILENO, TCSADRAIN, &attributs);
    }
  } nettoyage{ancien};

  // Le mode cbreak jette la frappe non lue : les lignes entières déjà tapées au prompt simple sont
  // gardées d'abord pour les lectures suivantes du prompt.
  saisie::garder_lignes_tapees_d_avance();
  const terminal::OptionsModeBrut options{
      .genre = terminal::Genre::Cbreak, .jeter_frappe = true, .lecture_sans_attente = true};
  terminal::ModeBrut mode(STDIN_FILENO, STDOUT_FILENO, options);
  const terminal::Reveil reveil_signal;
  terminal::SignalVersReveil interruption(SIGINT, reveil_signal);
  std::string partiel;  // début d'un caractère de plusieurs octets

  auto effacer_tampon = [&] {
    tampon.clear();
    console::marquer_saisie(false);
    clear_line();
  };

  while (thread.vivant()) {
    drain_events(events, on_tool, on_status);
    if (auto demande = console::prendre_demande_ecoute()) {
      if (!tampon.empty()) effacer_tampon();
      partiel.clear();
      mode.suspendre();
      Decision d = Decision::NON;
      try {
        d = console::saisie_tty(demande->commande, demande->plain);
      } catch (...) {
        console::livrer_reponse_ecoute(false);
        throw;
      }
      console::livrer_reponse_ecoute(d);
      saisie::garder_lignes_tapees_d_avance();
      mode.reprendre();
      continue;
    }

    struct pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0},
                            {reveil_signal.fd_lecture(), POLLIN, 0},
                            {thread.reveil().fd_lecture(), POLLIN, 0}};
    const int n = ::poll(fds, 3, static_cast<int>(ATTENTE_TOUR.count()));
    if (n < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
    if (interruption.recu()) throw InterruptionClavier{};
    reveil_signal.vider();
    if (n <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;

    unsigned char c = 0;
    const ssize_t lu = ::read(STDIN_FILENO, &c, 1);
    if (lu < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw std::system_error(errno, std::generic_category(), "lecture au terminal");
    }
    if (lu == 0) {
      // Rien à lire : le terminal est fermé, ou la frappe annoncée a été jetée depuis (un Ctrl-C vide la
      // file d'entrée avant que son signal n'arrive) ; le tour suivant voit alors ce signal.
      if (fds[0].revents & (POLLHUP | POLLERR)) throw FinDeSaisie{};
      continue;
    }

    std::string caractere;
    if (!partiel.empty() || c >= 0x80) {
      partiel += static_cast<char>(c);
      const bool suite_invalide = partiel.size() > 1 && (c & 0xC0) != 0x80;
      if (partiel.size() < longueur_utf8(static_cast<unsigned char>(partiel[0])) && !suite_invalide) continue;
      caractere = texte::reparer(partiel);
      partiel.clear();
    } else {
      caractere.assign(1, static_cast<char>(c));
    }

    if (caractere == "\x03") throw InterruptionClavier{};
    if (caractere == "\x04") throw FinDeSaisie{};
    if (caractere == "\x08" || caractere == "\x7f") {
      if (!tampon.empty()) {
        tampon.pop_back();
        ecrire("\b \b");
        std::fflush(stdout);
      }
      if (tampon.empty()) effacer_tampon();
      continue;
    }
    if (caractere == "\n" || caractere == "\r") {
      std::string ligne;
      for (const auto& t : tampon) ligne += t;
      tampon.clear();
      ligne = texte::trim(ligne);
      if (ligne.empty()) continue;
      mode.suspendre();
      agent.cancel();
      clear_line();
      thread.attendre(ATTENTE_FIL);
      return ligne;
    }
    std::size_t i = 0;
    const char32_t cp = texte::lire_point(caractere, i);
    if (!texte::imprimable(cp)) continue;
    if (tampon.empty()) {
      console::marquer_saisie(true);
      clear_line();
      ecrire(INVITE_FRAPPE);
    }
    tampon.push_back(caractere);
    ecrire(caractere);
    std::fflush(stdout);
  }
  return std::nullopt;
}

}  // namespace velmora::interruption
