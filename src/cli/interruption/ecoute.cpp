#include "cli/interruption/ecoute.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "cli/console/attente.hpp"
#include "cli/console/au_dessus.hpp"
#include "cli/console/confirmation.hpp"
#include "cli/saisie.hpp"
#include "cli/saisie_terminal.hpp"
#include "socle/texte.hpp"
#include "terminal/ligne_simple.hpp"
#include "terminal/mode_brut.hpp"
#include "terminal/taille.hpp"

namespace velmora::interruption {

namespace {

constexpr std::size_t LECTURE = 4096;
constexpr char CTRL_C = 0x03;
// Ctrl-C (quand le terminal le passe comme caractère) et Ctrl-D.
constexpr std::string_view TOUCHES_DE_FIN = "\x03\x04";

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

int colonnes() {
  const auto taille = terminal::lire_taille(STDOUT_FILENO);
  return taille ? taille->colonnes : 0;
}

// La ligne tapée d'avance : éditée comme au prompt simple (`EditionLigne`, touches d'effacement, de la
// ligne et du mot du terminal, séquences des touches spéciales avalées), montrée après « › » par
// `EchoLigne` (effacement à la largeur affichée). Tant qu'elle est montrée, le drapeau de frappe est
// posé et les lignes affichées hors plein écran lui sont remises et sonnent `reveil` : elles sont
// écrites au-dessus d'elle, qui est redessinée dessous avec ce qui était tapé.
class LigneDeFrappe {
 public:
  LigneDeFrappe(const terminal::Reveil& reveil, terminal::TouchesLigne touches)
      : _reveil(reveil), _touches(touches), _vue(std::string(INVITE_FRAPPE), colonnes()) {
    _edition.definir_touches(sans_fin(_touches));
  }
  // La ligne encore montrée reste à l'écran, close par une fin de ligne : rien ne s'y colle.
  ~LigneDeFrappe() {
    try {
      rendre_graine();
      if (_dessus) {
        redessiner();
        ecrire("\n");
        fermer();
      }
    } catch (const std::exception&) {
      // Sortie fermée : plus rien à montrer.
    }
  }
  LigneDeFrappe(const LigneDeFrappe&) = delete;
  LigneDeFrappe& operator=(const LigneDeFrappe&) = delete;

  // Reprend la ligne commencée d'avance au prompt (montrée si elle tient du texte). Elle lui est
  // rendue si aucune touche ne la change avant que la ligne ne soit abandonnée.
  void reprendre(terminal::EditionLigne commencee) {
    _edition = std::move(commencee);
    _edition.definir_touches(sans_fin(_touches));
    _graine = !_edition.texte().empty();
    if (_graine) _montrer_texte(false);
  }

  // Reçoit des octets tapés (sans Ctrl-C ni Ctrl-D). Sortie : la première ligne validée par Entrée qui
  // n'est pas blanche, rognée, et dans `pris` le nombre d'octets lus jusqu'à sa fin ; rien quand aucune
  // ne l'est (tout est lu).
  std::optional<std::string> recevoir(std::string_view octets, std::size_t& pris) {
    pris = 0;
    if (octets.empty()) return std::nullopt;
    bool blanche = false;  // Entrée sur une ligne blanche, la dernière touche vue
    while (pris < octets.size()) {
      _graine = false;
      std::size_t n = 0;
      const auto issue = _edition.recevoir(octets.substr(pris), n);
      pris += n;
      blanche = false;
      if (issue != terminal::EditionLigne::Issue::ligne) continue;
      std::string ligne = texte::trim(_edition.prendre());
      if (!ligne.empty()) return ligne;
      blanche = true;
    }
    _montrer_texte(blanche);
    return std::nullopt;
  }

  // Les lignes remises depuis le dernier tour, au-dessus de la ligne redessinée.
  void redessiner() {
    if (!_dessus) return;
    const std::string lignes = _dessus->prendre();
    if (lignes.empty()) return;
    _vue.colonnes(colonnes(), _montre);
    std::string sortie = _vue.effacer() + lignes;
    ecrire(sortie + _vue.dessiner(_montre));
  }

  // La ligne ôtée de l'écran et oubliée (une question prend le bas du terminal, ou elle a été
  // validée) ; ce qui venait du prompt sans changement lui est rendu.
  void abandonner() {
    rendre_graine();
    _edition.vider();
    cacher();
  }

 private:
  // Montre le texte de l'édition : la ligne de frappe paraît au premier caractère et s'en va quand le
  // texte est effacé ; après Entrée sur une ligne blanche, celle qui était montrée reste, vide.
  void _montrer_texte(bool garder_vide) {
    const std::string nouveau = _edition.texte();
    if (nouveau.empty() && (!garder_vide || !_dessus)) {
      cacher();
      return;
    }
    if (!_dessus) montrer();
    _vue.colonnes(colonnes(), _montre);
    const std::string sortie = _vue.changer(_montre, nouveau);
    _montre = nouveau;
    ecrire(sortie);
  }

  // Drapeau de frappe posé, ligne courante effacée, invite écrite. Le dessin se fait sous PRINT_LOCK
  // après l'installation de la sortie : une ligne venue juste avant est écrite avant lui.
  void montrer() {
    _dessus.emplace(_reveil);
    console::marquer_saisie(true);
    _montre.clear();
    _vue.colonnes(colonnes(), _montre);
    console::ecrire_sous_verrou("\r\x1b[K" + _vue.dessiner(_montre));
  }

  // Ligne effacée (toutes ses rangées), lignes remises écrites, sortie retirée, drapeau levé.
  void cacher() {
    if (!_dessus) return;
    _vue.colonnes(colonnes(), _montre);
    ecrire(_vue.effacer() + _dessus->prendre());
    _montre.clear();
    fermer();
  }

  // Sortie retirée, les lignes remises en dernier écrites où est le curseur, drapeau levé.
  void fermer() {
    const std::string lignes = _dessus->retirer();
    _dessus.reset();
    console::ecrire_sous_verrou(lignes);
    console::marquer_saisie(false);
  }

  void rendre_graine() {
    if (_graine) {
      terminal::EditionLigne rendue = _edition;
      rendue.definir_touches(_touches);
      saisie::rendre_ligne_commencee(rendue);
    }
    _graine = false;
  }

  // Ctrl-D finit la surveillance, quoi qu'il y ait de tapé : l'édition ne le voit jamais.
  static terminal::TouchesLigne sans_fin(terminal::TouchesLigne t) {
    t.fin = 0;
    return t;
  }

  const terminal::Reveil& _reveil;
  terminal::TouchesLigne _touches;  // celles du terminal
  terminal::EditionLigne _edition;
  terminal::EchoLigne _vue;
  std::optional<console::LignesRetenues> _dessus;
  std::string _montre;   // le texte montré après l'invite
  bool _graine = false;  // l'édition est celle du prompt, qu'aucune touche n'a changée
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
  // gardées d'abord pour les lectures suivantes du prompt ; la ligne commencée est reprise ici.
  saisie::garder_lignes_tapees_d_avance();
  const terminal::OptionsModeBrut options{
      .genre = terminal::Genre::Cbreak, .jeter_frappe = true, .lecture_sans_attente = true};
  terminal::ModeBrut mode(STDIN_FILENO, STDOUT_FILENO, options);
  const terminal::Reveil reveil_signal;  // sonne aussi pour une ligne remise à la ligne de frappe
  terminal::SignalVersReveil interruption(SIGINT, reveil_signal);
  LigneDeFrappe frappe(reveil_signal, terminal::TouchesLigne::depuis(ancien));
  frappe.reprendre(saisie::prendre_ligne_commencee());

  while (thread.vivant()) {
    drain_events(events, on_tool, on_status);
    if (auto demande = console::prendre_demande_ecoute()) {
      // La question tient le bas du terminal à son tour : la ligne tapée d'avance est oubliée.
      frappe.abandonner();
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
      frappe.reprendre(saisie::prendre_ligne_commencee());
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

    char tampon[LECTURE];
    const ssize_t lu = ::read(STDIN_FILENO, tampon, sizeof tampon);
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

    const std::string_view octets(tampon, static_cast<std::size_t>(lu));
    const std::size_t touche = octets.find_first_of(TOUCHES_DE_FIN);
    std::size_t pris = 0;
    if (std::optional<std::string> ligne = frappe.recevoir(octets.substr(0, touche), pris)) {
      mode.suspendre();
      agent.cancel();
      frappe.abandonner();
      // Les lignes validées avant elle passent d'abord : elle prend sa place derrière elles, et la
      // requête suivante vient de la réserve (texte vide rendu). Ce qui suit dans la même lecture
      // est gardé pour le prompt.
      if (saisie::lignes_gardees()) {
        saisie::garder_ligne(std::move(*ligne));
        ligne->clear();
      }
      saisie::garder_octets(octets.substr(pris));
      thread.attendre(ATTENTE_FIL);
      return ligne;
    }
    if (touche == std::string_view::npos) continue;
    if (octets[touche] == CTRL_C) throw InterruptionClavier{};
    throw FinDeSaisie{};
  }
  return std::nullopt;
}

}  // namespace velmora::interruption
