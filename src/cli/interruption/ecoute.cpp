#include "cli/interruption/ecoute.hpp"

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "cli/console/attente.hpp"
#include "cli/console/au_dessus.hpp"
#include "cli/console/confirmation.hpp"
#include "cli/saisie.hpp"
#include "socle/texte.hpp"
#include "terminal/ligne_simple.hpp"
#include "terminal/mode_brut.hpp"
#include "terminal/taille.hpp"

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

// La ligne de frappe (« › » et le texte tapé d'avance) tant qu'elle est montrée : les lignes affichées
// hors plein écran lui sont remises et sonnent `reveil` ; elles sont écrites au-dessus d'elle, qui est
// redessinée dessous avec ce qui était tapé.
class LigneDeFrappe {
 public:
  explicit LigneDeFrappe(const terminal::Reveil& reveil) : _reveil(reveil) {}
  // Les lignes encore remises passent au-dessus de la ligne, qui reste.
  ~LigneDeFrappe() {
    if (!_dessus) return;
    try {
      ecrire_au_dessus(_dessus->retirer());
    } catch (const std::exception&) {
      // Sortie fermée : ces lignes n'ont plus où aller.
    }
  }
  LigneDeFrappe(const LigneDeFrappe&) = delete;
  LigneDeFrappe& operator=(const LigneDeFrappe&) = delete;

  bool montree() const { return _dessus.has_value(); }
  // Drapeau de frappe posé, ligne courante effacée, invite écrite. Le dessin se fait sous PRINT_LOCK
  // après l'installation de la sortie : une ligne venue juste avant est écrite avant lui.
  void montrer() {
    if (!_dessus) {
      _dessus.emplace(_reveil);
      console::marquer_saisie(true);
    }
    _tape.clear();
    console::ecrire_sous_verrou("\r\x1b[K" + std::string(INVITE_FRAPPE));
  }
  void ajouter(const std::string& caractere) { _tape += caractere; }
  void retirer_dernier(std::size_t octets) { _tape.resize(_tape.size() - std::min(octets, _tape.size())); }
  // Ligne effacée (montrée ou non), lignes remises écrites, sortie retirée, drapeau de frappe levé.
  void cacher() {
    const std::string lignes = _dessus ? _dessus->retirer() : std::string();
    _dessus.reset();
    ecrire("\r\x1b[K" + lignes);
    console::marquer_saisie(false);
  }
  // Les lignes remises depuis le dernier tour, au-dessus de la ligne redessinée.
  void redessiner() {
    if (_dessus) ecrire_au_dessus(_dessus->prendre());
  }

 private:
  void ecrire_au_dessus(const std::string& lignes) {
    if (lignes.empty()) return;
    const auto taille = terminal::lire_taille(STDOUT_FILENO);
    terminal::EchoLigne vue(std::string(INVITE_FRAPPE), taille ? taille->colonnes : 0);
    vue.dessiner(_tape);
    std::string sortie = vue.effacer() + lignes;
    ecrire(sortie + vue.dessiner(_tape));
  }

  const terminal::Reveil& _reveil;
  std::optional<console::LignesRetenues> _dessus;
  std::string _tape;  // ce qui est montré après l'invite
};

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
  const terminal::Reveil reveil_signal;  // sonne aussi pour une ligne remise à la ligne de frappe
  terminal::SignalVersReveil interruption(SIGINT, reveil_signal);
  std::string partiel;  // début d'un caractère de plusieurs octets
  LigneDeFrappe frappe(reveil_signal);

  auto effacer_tampon = [&] {
    tampon.clear();
    frappe.cacher();
  };

  while (thread.vivant()) {
    drain_events(events, on_tool, on_status);
    if (auto demande = console::prendre_demande_ecoute()) {
      // La question tient le bas du terminal à son tour.
      if (!tampon.empty() || frappe.montree()) effacer_tampon();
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
    frappe.redessiner();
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
        frappe.retirer_dernier(tampon.back().size());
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
      frappe.cacher();
      thread.attendre(ATTENTE_FIL);
      return ligne;
    }
    std::size_t i = 0;
    const char32_t cp = texte::lire_point(caractere, i);
    if (!texte::imprimable(cp)) continue;
    if (tampon.empty()) frappe.montrer();
    tampon.push_back(caractere);
    frappe.ajouter(caractere);
    ecrire(caractere);
    std::fflush(stdout);
  }
  return std::nullopt;
}

}  // namespace velmora::interruption
