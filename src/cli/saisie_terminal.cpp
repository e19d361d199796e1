#include "cli/saisie_terminal.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <utility>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "cli/console/au_dessus.hpp"
#include "cli/saisie.hpp"
#include "socle/texte.hpp"
#include "socle/verrou_ordonne.hpp"
#include "terminal/lecture_sans_attente.hpp"
#include "terminal/ligne_simple.hpp"
#include "terminal/mode_brut.hpp"
#include "terminal/reveil.hpp"
#include "terminal/taille.hpp"

namespace velmora::saisie {

namespace {

using Issue = terminal::EditionLigne::Issue;

// Taille des lectures du terminal.
constexpr std::size_t LECTURE = 4096;
// Lectures vides de suite au plus quand `garder_lignes_tapees_d_avance` lit ce qui attend (chacune
// est une touche de fin tapée sur une ligne commencée) : au-delà, le terminal ne rend plus rien.
constexpr int LECTURES_VIDES_MAX = 64;

// Lignes complètes tapées ou collées d'avance, rendues une à une, dans l'ordre, par les lectures de
// ligne suivantes avant de lire le terminal, et la ligne commencée d'avance (`edition`), que la
// lecture suivante reprend. Une fin d'entrée tapée d'avance y est gardée à son rang (rien) ; après
// elle, rien d'autre n'est gardé.
struct LignesDAvance {
  verrous::VerrouOrdonne m{verrous::Rang::LIGNES_D_AVANCE, "LignesDAvance::m"};
  std::deque<std::optional<std::string>> lignes;
  terminal::EditionLigne edition;
  bool prompt_simple = false;  // le prompt simple lit au terminal : lui seul rend ces lignes
};
LignesDAvance& avance() {
  static LignesDAvance& a = *new LignesDAvance;
  return a;
}

bool fin_gardee(const LignesDAvance& a) { return !a.lignes.empty() && !a.lignes.back(); }

// Range dans la réserve (verrou tenu) ce que `octets` tapent, avec la même édition que la lecture.
// Avec `suite`, s'arrête à la première ligne finie et y ajoute les octets qui la suivent.
// Sortie : vrai quand une fin d'entrée y est arrivée (le reste est jeté), ou une ligne avec `suite`.
bool ranger(LignesDAvance& a, std::string_view octets, std::string* suite = nullptr) {
  while (!octets.empty()) {
    std::size_t pris = 0;
    const Issue issue = a.edition.recevoir(octets, pris);
    octets.remove_prefix(pris);
    if (issue == Issue::ligne) {
      a.lignes.emplace_back(a.edition.prendre());
      if (suite != nullptr) {
        suite->append(octets);
        return true;
      }
    }
    if (issue == Issue::fin_entree) {
      a.lignes.emplace_back(std::nullopt);
      return true;
    }
  }
  return false;
}

void ecrire(std::string_view t) { console::ecrire_sous_verrou(t); }

int colonnes() {
  const auto t = terminal::lire_taille(STDOUT_FILENO);
  return t ? t->colonnes : 0;
}

// La première ligne gardée dans `a`, après l'invite déjà écrite : montrée telle qu'elle aurait été
// tapée quand `montrer`, sinon seulement la fin de ligne ; rien quand aucune n'attend.
// Exceptions : FinDeSaisie pour une fin d'entrée gardée.
std::optional<std::string> prendre_gardee(LignesDAvance& a, bool montrer) {
  std::optional<std::string> ligne;
  {
    std::lock_guard l(a.m);
    if (a.lignes.empty()) return std::nullopt;
    std::optional<std::string> gardee = std::move(a.lignes.front());
    a.lignes.pop_front();
    if (!gardee) throw FinDeSaisie{};
    ligne = std::move(gardee);
  }
  ecrire((montrer ? texte::assainir(_sans_sequences_touches(*ligne)) : std::string()) + "\n");
  return ligne;
}

}  // namespace

void noter_prompt_simple() {
  LignesDAvance& a = avance();
  std::lock_guard l(a.m);
  a.prompt_simple = true;
}

bool lignes_gardees() {
  LignesDAvance& a = avance();
  std::lock_guard l(a.m);
  return !a.lignes.empty();
}

std::optional<std::string> ligne_gardee(bool montrer) { return prendre_gardee(avance(), montrer); }

namespace {

// Range dans la réserve (verrou tenu) ce que le terminal, en mode canonique, rend sans attendre : il a
// déjà fait l'édition des lignes finies ; ce qui y avait été tapé hors de ce mode arrive tel quel (en
// une lecture, lignes comprises), et l'édition de la lecture s'en charge. La lecture n'attend jamais :
// une frappe annoncée puis jetée (Ctrl-C) ne la laisse pas attendre la suivante. Avec `suite` :
// s'arrête à la première ligne (ou fin d'entrée) gardée ; ce que la même lecture rend après elle est
// ajouté à `suite`, le reste laissé au terminal.
void lire_ce_qui_attend(LignesDAvance& a, std::string* suite = nullptr) {
  if (fin_gardee(a)) return;
  struct termios attributs {};
  if (::tcgetattr(STDIN_FILENO, &attributs) == 0) a.edition.definir_touches(terminal::TouchesLigne::depuis(attributs));
  const terminal::LectureSansAttente lecture(STDIN_FILENO);
  for (int vides = 0; vides < LECTURES_VIDES_MAX;) {
    if (suite != nullptr && !a.lignes.empty()) return;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & (POLLIN | POLLHUP)) == 0) return;
    char tampon[LECTURE];
    const ssize_t n = lecture.lire(tampon, sizeof tampon);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) {
      // Terminal fermé, ou touche de fin tapée sur une ligne vide du terminal : elle vaut ce qu'elle
      // vaut pour la lecture (fin de l'entrée sur une ligne vide, rien sur une ligne commencée).
      if ((p.revents & POLLHUP) != 0) {
        if (!a.edition.texte().empty()) a.lignes.emplace_back(a.edition.prendre());
        a.lignes.emplace_back(std::nullopt);
        return;
      }
      if (a.edition.fin() == Issue::fin_entree) {
        a.lignes.emplace_back(std::nullopt);
        return;
      }
      ++vides;
      continue;
    }
    vides = 0;
    if (ranger(a, std::string_view(tampon, static_cast<std::size_t>(n)), suite)) return;
  }
}

}  // namespace

void garder_lignes_tapees_d_avance() {
  LignesDAvance& a = avance();
  std::lock_guard l(a.m);
  if (a.prompt_simple && ::isatty(STDIN_FILENO) == 1) lire_ce_qui_attend(a);
}

void oublier_lignes_tapees_d_avance() {
  LignesDAvance& a = avance();
  std::lock_guard l(a.m);
  a.lignes.clear();
  a.edition.vider();
}

terminal::EditionLigne prendre_ligne_commencee() {
  LignesDAvance& a = avance();
  std::lock_guard l(a.m);
  terminal::EditionLigne e = a.edition;
  a.edition.vider();
  return e;
}

void rendre_ligne_commencee(const terminal::EditionLigne& edition) {
  LignesDAvance& a = avance();
  std::lock_guard l(a.m);
  if (a.prompt_simple && a.edition.texte().empty()) a.edition = edition;
}

void garder_octets(std::string_view octets) {
  LignesDAvance& a = avance();
  std::lock_guard l(a.m);
  if (a.prompt_simple) ranger(a, octets);
}

void garder_ligne(std::string ligne) {
  LignesDAvance& a = avance();
  std::lock_guard l(a.m);
  if (a.prompt_simple && !fin_gardee(a)) a.lignes.emplace_back(std::move(ligne));
}

namespace {

// Ce qui suit la ligne lue (ou la fin de l'entrée) dans une même lecture.
using Reste = std::function<void(std::string_view)>;

// La lecture, hors du mode canonique (`mode` posé), de la ligne dont `a` tient l'édition, après
// `invite` (mesurée telle quelle, écrite sous la forme `peinte`, le même texte avec ses couleurs, et
// précédée au premier dessin de `avant`).
// Voir `lire_au_terminal`. Exceptions : FinDeSaisie, InterruptionClavier, std::system_error.
std::string lire_hors_canonique(terminal::ModeBrut& mode, LignesDAvance& a, std::string_view avant,
                                std::string_view invite, std::string_view peinte, bool echo, const Reste& reste) {
  {
    std::lock_guard l(a.m);
    a.edition.definir_touches(terminal::TouchesLigne::depuis(mode.origine()));
  }
  // Un terminal réglé sans écho (`stty -echo`) n'aurait rien montré de la frappe : rien n'est montré.
  echo = echo && (mode.origine().c_lflag & ECHO) != 0;
  const terminal::Reveil reveil;
  console::LignesRetenues dessus(reveil);
  // Les signaux sont détournés avant que l'invite ne soit montrée : une touche tapée dès qu'elle est vue
  // compte.
  terminal::SignalVersReveil interruption(SIGINT, reveil);
  std::optional<terminal::SignalVersReveil> suspension(std::in_place, SIGTSTP, reveil);
  terminal::SignalVersReveil reprise(SIGCONT, reveil);

  // Ce qui est montré de la ligne (rien sans écho), et ce qu'il faut écrire pour le montrer.
  auto montrable = [&](const std::string& t) { return echo ? t : std::string(); };
  std::string montre;
  {
    std::lock_guard l(a.m);
    montre = montrable(a.edition.texte());
  }
  terminal::EchoLigne vue(std::string(invite), colonnes());
  auto dessiner = [&] { return std::string(peinte) + vue.dessiner(montre).substr(invite.size()); };
  ecrire(std::string(avant) + dessiner());

  for (;;) {
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {reveil.fd_lecture(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
    reveil.vider();
    if (interruption.recu()) {
      // Comme le terminal jette sa ligne sur Ctrl-C.
      std::lock_guard l(a.m);
      a.edition.vider();
      throw InterruptionClavier{};
    }
    if (suspension->recu()) {
      // Ctrl-Z : le terminal rendu, le processus suspendu comme sans détournement ; à la reprise, la
      // ligne est redessinée sur une ligne neuve, sous ce que le shell a écrit.
      ecrire("\n");
      mode.suspendre();
      suspension.reset();
      ::kill(::getpid(), SIGTSTP);
      suspension.emplace(SIGTSTP, reveil);
      mode.reprendre();
      vue.colonnes(colonnes(), montre);
      ecrire("\r" + dessiner());
      continue;
    }
    if (reprise.recu()) {
      // Reprise après un arrêt venu d'ailleurs : le mode est reposé, la ligne redessinée en place.
      mode.suspendre();
      mode.reprendre();
      vue.colonnes(colonnes(), montre);
      ecrire(vue.effacer() + dessiner());
    }
    if (const std::string lignes = dessus.prendre(); !lignes.empty()) {
      vue.colonnes(colonnes(), montre);
      std::string sortie = vue.effacer() + lignes;
      ecrire(sortie + dessiner());
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;

    char tampon[LECTURE];
    const ssize_t lu = ::read(STDIN_FILENO, tampon, sizeof tampon);
    if (lu < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw std::system_error(errno, std::generic_category(), "lecture au terminal");
    }
    // Lecture sans attente : rien, quand la frappe annoncée a été jetée depuis (un Ctrl-C vide la file
    // d'entrée avant que son signal n'arrive) ; le tour suivant voit alors ce signal.
    if (lu == 0 && (fds[0].revents & (POLLHUP | POLLERR)) == 0) continue;
    std::unique_lock l(a.m);
    if (lu == 0) {
      // Terminal fermé : ce qui était tapé vaut une ligne, sinon c'est la fin de l'entrée.
      std::string fin = a.edition.prendre();
      l.unlock();
      if (fin.empty()) throw FinDeSaisie{};
      ecrire("\n");
      return fin;
    }
    const std::string_view octets(tampon, static_cast<std::size_t>(lu));
    std::size_t pris = 0;
    const Issue issue = a.edition.recevoir(octets, pris);
    const std::string nouveau = montrable(a.edition.texte());
    vue.colonnes(colonnes(), montre);
    std::string sortie = vue.changer(montre, nouveau);
    montre = nouveau;
    if (issue == Issue::aucune) {
      l.unlock();
      ecrire(sortie);
      continue;
    }
    std::string ligne = issue == Issue::ligne ? a.edition.prendre() : std::string();
    l.unlock();
    // Ce qui suit la ligne ou la fin de l'entrée reste aux lectures suivantes.
    reste(octets.substr(pris));
    if (issue == Issue::fin_entree) {
      ecrire(sortie);
      throw FinDeSaisie{};
    }
    ecrire(sortie + "\n");
    return ligne;
  }
}

// Pose le mode cbreak, lecture sans attente, dans `mode` ; faux quand le terminal ne peut quitter le
// mode canonique.
bool entrer_cbreak(std::optional<terminal::ModeBrut>& mode) {
  try {
    mode.emplace(STDIN_FILENO, STDOUT_FILENO,
                 terminal::OptionsModeBrut{.genre = terminal::Genre::Cbreak, .lecture_sans_attente = true});
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

std::optional<std::string> lire_au_terminal(std::string_view invite, bool montrer_gardee, bool echo) {
  LignesDAvance& a = avance();
  {
    // Ce que le mode canonique tient déjà (lignes finies, fin de l'entrée) est lu avant d'en sortir,
    // qui changerait une fin d'entrée en octet nul.
    std::lock_guard l(a.m);
    lire_ce_qui_attend(a);
  }
  if (lignes_gardees()) {
    ecrire(invite);
    return prendre_gardee(a, montrer_gardee);
  }
  std::optional<terminal::ModeBrut> mode;
  if (!entrer_cbreak(mode)) return std::nullopt;
  return lire_hors_canonique(*mode, a, {}, invite, invite, echo, [&a](std::string_view octets) {
    std::lock_guard l(a.m);
    ranger(a, octets);
  });
}

std::optional<std::string> lire_reponse_au_terminal(std::string_view avant, std::string_view invite,
                                                    std::string_view peinte) {
  LignesDAvance q;
  q.edition.garder_echap(true);
  std::string suite;  // les lignes tapées d'avance après la réponse
  {
    std::lock_guard l(q.m);
    lire_ce_qui_attend(q, &suite);
  }
  garder_octets(suite);
  if (!q.lignes.empty()) {
    ecrire(std::string(avant) + std::string(peinte));
    return prendre_gardee(q, true);
  }
  std::optional<terminal::ModeBrut> mode;
  if (!entrer_cbreak(mode)) return std::nullopt;
  return lire_hors_canonique(*mode, q, avant, invite, peinte, true, garder_octets);
}

}  // namespace velmora::saisie
