#include "cli/saisie.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "cli/console/couleurs.hpp"
#include "cli/console/ecran.hpp"
#include "cli/palette/invite.hpp"
#include "cli/saisie_terminal.hpp"
#include "socle/texte.hpp"
#include "terminal/ligne_simple.hpp"
#include "terminal/mode_brut.hpp"
#include "terminal/restauration.hpp"
#include "terminal/reveil.hpp"
#include "terminal/taille.hpp"

namespace velmora::saisie {

namespace {

// Attributs du terminal illisibles ou impossibles à régler : remonte à l'appelant (pas de repli).
class ErreurAttributs : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::mutex g_palette_m;
LecteurPalette& palette() {
  static LecteurPalette& p = *new LecteurPalette();
  return p;
}

// Ctrl-C reçu pendant une attente de lecture (le gestionnaire ne fait que le noter).
volatile std::sig_atomic_t g_interrompu = 0;
void noter_interruption(int) { g_interrompu = 1; }

// SIGINT noté le temps d'une lecture, l'ancienne disposition remise ensuite.
class GardeInterruption {
 public:
  GardeInterruption() {
    g_interrompu = 0;
    struct sigaction a {};
    a.sa_handler = noter_interruption;
    sigemptyset(&a.sa_mask);
    ::sigaction(SIGINT, &a, &_ancien);
  }
  ~GardeInterruption() { ::sigaction(SIGINT, &_ancien, nullptr); }
  GardeInterruption(const GardeInterruption&) = delete;
  GardeInterruption& operator=(const GardeInterruption&) = delete;

 private:
  struct sigaction _ancien {};
};

void ecrire(std::string_view t) {
  while (!t.empty()) {
    const ssize_t n = ::write(1, t.data(), t.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "écriture au terminal");
    }
    t.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Un octet de l'entrée standard ; -1 à la fin. Exceptions : InterruptionClavier, std::system_error.
int lire_octet() {
  for (;;) {
    if (g_interrompu) throw InterruptionClavier{};
    unsigned char c = 0;
    const ssize_t n = ::read(0, &c, 1);
    if (n == 1) return c;
    if (n == 0) return -1;
    if (errno == EINTR) continue;
    throw std::system_error(errno, std::generic_category(), "lecture au terminal");
  }
}

// Attributs du terminal remis (après écoulement de la sortie) à la destruction, et notés auprès de la
// remise en état du terminal : une fin par signal pendant la lecture les remet aussi.
class GardeAttributs {
 public:
  explicit GardeAttributs(int fd) {
    if (::tcgetattr(fd, &_ancien) != 0) throw ErreurAttributs("attributs du terminal illisibles");
    _jeton = terminal::restauration::empiler(fd, _ancien, -1, {});
  }
  ~GardeAttributs() { terminal::restauration::restaurer(_jeton); }
  GardeAttributs(const GardeAttributs&) = delete;
  GardeAttributs& operator=(const GardeAttributs&) = delete;
  const struct termios& ancien() const { return _ancien; }

 private:
  struct termios _ancien {};
  std::size_t _jeton = 0;
};

// Le résultat de `lire` ; une saisie annulée (fin de l'entrée, Ctrl-C) ferme d'abord la ligne de l'invite.
template <class F>
std::string fermer_ligne_si_annulee(F lire) {
  try {
    return lire();
  } catch (const FinDeSaisie&) {
    ecrire("\n");
    throw;
  } catch (const InterruptionClavier&) {
    ecrire("\n");
    throw;
  }
}

// Vrai quand l'entrée et la sortie standard sont des terminaux : la ligne peut être lue hors du mode
// canonique, son écho écrit sur la sortie.
bool deux_terminaux() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1; }

// Une ligne de l'entrée standard telle qu'elle arrive, octet par octet (lecture du mode canonique
// pour un terminal), sans sa fin de ligne. Exceptions : FinDeSaisie, InterruptionClavier, std::system_error.
std::string lire_ligne_brute() {
  GardeInterruption garde;
  std::string ligne;
  for (;;) {
    const int c = lire_octet();
    if (c < 0) {
      if (ligne.empty()) throw FinDeSaisie{};
      return ligne;
    }
    if (c == '\n') return ligne;
    ligne += static_cast<char>(c);
  }
}

// Une ligne lue au terminal (ou gardée d'avance) après `prompt_text`, sans sa fin de ligne : hors du
// mode canonique quand l'entrée et la sortie sont des terminaux, sinon (ou quand le terminal ne peut
// quitter ce mode) telle que l'entrée la donne.
// Exceptions : FinDeSaisie, InterruptionClavier, std::system_error.
std::string lire_ligne_terminal(std::string_view prompt_text, bool montrer_gardee) {
  if (deux_terminaux()) {
    if (std::optional<std::string> lue = lire_au_terminal(prompt_text, montrer_gardee, true)) return std::move(*lue);
  }
  if (!prompt_text.empty()) {
    std::fputs(std::string(prompt_text).c_str(), stdout);
    std::fflush(stdout);
  }
  if (std::optional<std::string> gardee = ligne_gardee(montrer_gardee)) return std::move(*gardee);
  return lire_ligne_brute();
}

// Ligne lue sans écho (entrée qui n'est pas un terminal, ou lecteur masqué indisponible).
std::string lire_sans_echo(std::string_view prompt_text) {
  std::fputs(std::string(prompt_text).c_str(), stdout);
  std::fflush(stdout);
  return fermer_ligne_si_annulee([&] {
    if (::isatty(STDIN_FILENO) != 1) return lire_ligne_terminal("", false);
    if (std::optional<std::string> gardee = ligne_gardee(false)) return std::move(*gardee);
    if (deux_terminaux()) {
      if (std::optional<std::string> lue = lire_au_terminal("", false, false)) {
        ecrire("\n");
        return std::move(*lue);
      }
    }
    GardeAttributs garde(0);
    struct termios t = garde.ancien();
    t.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(0, TCSADRAIN, &t);
    std::string ligne = lire_ligne_brute();
    ecrire("\n");
    return ligne;
  });
}

}  // namespace

bool _is_tty() { return ::isatty(0) && ::isatty(1); }

void installer_lecteur_palette(LecteurPalette lecteur) {
  std::lock_guard l(g_palette_m);
  palette() = std::move(lecteur);
}

namespace {

// Pendant la session plein écran, le terminal appartient à l'écran : la question est posée dans son
// champ de saisie. Une question annulée (Échap, Ctrl-C, écran fermé) vaut une interruption clavier.
std::string demander_a_l_ecran(std::string_view prompt_text, bool masque) {
  auto r = console::ecran().demander_saisie(std::string(prompt_text), masque);
  if (!r) throw InterruptionClavier{};
  return std::move(*r);
}

}  // namespace

std::string lire_ligne(std::string_view prompt_text) {
  if (console::ecran().actif()) return demander_a_l_ecran(prompt_text, false);
  return lire_ligne_terminal(prompt_text, true);
}

std::string read_input(std::string_view prompt_text, commandes::Session* session, bool plain) {
  LecteurPalette lecteur;
  {
    std::lock_guard l(g_palette_m);
    lecteur = palette();
  }
  if (plain || session == nullptr || !_is_tty() || !console::terminal_dessine()) {
    // Ce qui vient d'un tube ou d'un fichier arrive tel quel ; seules les lignes lues au terminal
    // perdent ce que les touches spéciales y laissent.
    if (::isatty(STDIN_FILENO) != 1) return texte::trim(lire_ligne(prompt_text));
    noter_prompt_simple();
    return texte::trim(_sans_sequences_touches(lire_ligne(prompt_text)));
  }
  if (!lecteur) return palette::read_line(*session);
  return texte::trim(lecteur(*session));
}

namespace {

// Lectures vides de suite au plus (le terminal annonce une frappe qui n'est plus là, jetée par Ctrl-C
// entre l'attente et la lecture) avant de tenir le terminal pour fermé.
constexpr int LECTURES_VIDES_MAX = 64;

// Le mode cbreak du lecteur masqué, noté auprès de la remise en état du terminal : une fin par signal
// pendant la saisie rend le terminal tel qu'il était. La lecture ne bloque pas (VMIN 0) : elle suit une
// attente sur le terminal et le réveil des signaux.
// Exceptions : ErreurAttributs quand les attributs ne se lisent ou ne se posent pas.
void poser_mode_masque(std::optional<terminal::ModeBrut>& mode) {
  try {
    if (mode) mode->reprendre();
    else mode.emplace(STDIN_FILENO, STDOUT_FILENO,
                      terminal::OptionsModeBrut{.genre = terminal::Genre::Cbreak, .lecture_sans_attente = true});
  } catch (const std::system_error&) {
    throw ErreurAttributs("attributs du terminal impossibles à régler");
  }
}

int largeur_terminal() {
  const auto t = terminal::lire_taille(STDOUT_FILENO);
  return t ? t->colonnes : 0;
}

}  // namespace

std::string _lire_mot_de_passe_masque(std::string_view prompt_text) {
  // Le mode cbreak est posé avant l'invite : une touche tapée dès l'invite vue n'est jamais lue en mode ligne.
  std::optional<terminal::ModeBrut> mode;
  poser_mode_masque(mode);
  // Les signaux sont détournés avant que l'invite ne soit montrée.
  const terminal::Reveil reveil;
  terminal::SignalVersReveil interruption(SIGINT, reveil);
  std::optional<terminal::SignalVersReveil> suspension(std::in_place, SIGTSTP, reveil);
  terminal::SignalVersReveil reprise(SIGCONT, reveil);
  ecrire(prompt_text);
  std::u32string chars;
  terminal::Utf8Frappe utf8;  // caractère UTF-8 de plusieurs octets en cours
  terminal::EchoLigne vue(std::string(prompt_text), largeur_terminal());
  auto etoiles = [&] { return std::string(chars.size(), '*'); };
  int vides = 0;
  for (;;) {
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {reveil.fd_lecture(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "attente du terminal");
    reveil.vider();
    if (interruption.recu()) {
      ecrire("\n");  // Ctrl-C reçu comme signal : la ligne de l'invite est close comme pour la touche
      throw InterruptionClavier{};
    }
    if (suspension->recu()) {
      // Ctrl-Z : le terminal rendu, le processus suspendu comme sans détournement ; à la reprise, le
      // mode masqué est reposé et l'invite redessinée avec ses « * » sur une ligne neuve.
      ecrire("\n");
      mode->suspendre();
      suspension.reset();
      ::kill(::getpid(), SIGTSTP);
      suspension.emplace(SIGTSTP, reveil);
      poser_mode_masque(mode);
      reprise.recu();  // la reprise de cet arrêt-ci est traitée ici
      vue.colonnes(largeur_terminal(), etoiles());
      ecrire("\r" + vue.dessiner(etoiles()));
      continue;
    }
    if (reprise.recu()) {
      // Reprise après un arrêt venu d'ailleurs : le mode est reposé, l'invite redessinée en place.
      mode->suspendre();
      poser_mode_masque(mode);
      vue.colonnes(largeur_terminal(), etoiles());
      ecrire(vue.effacer() + vue.dessiner(etoiles()));
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    unsigned char octet = 0;
    const ssize_t lu = ::read(STDIN_FILENO, &octet, 1);
    if (lu < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw std::system_error(errno, std::generic_category(), "lecture au terminal");
    }
    if (lu == 0) {
      // Rien à lire : la frappe annoncée a été jetée, ou le terminal est fermé.
      if ((fds[0].revents & POLLHUP) == 0 && ++vides < LECTURES_VIDES_MAX) continue;
      ecrire("\n");
      throw FinDeSaisie{};
    }
    vides = 0;
    const int c = octet;
    if (utf8.en_cours() || c >= 0x80) {
      // Un caractère de plusieurs octets compte pour un (un octet invalide devient U+FFFD) ; un octet
      // ASCII qui coupe un caractère commencé est lu à son tour.
      std::string lus;
      utf8.recevoir(octet, lus);
      const bool ascii = c < 0x80;
      if (ascii) lus.pop_back();
      for (char32_t cp : texte::decoder(lus)) {
        chars.push_back(cp);
        ecrire("*");
      }
      if (!ascii) continue;
    }
    if (c == '\r' || c == '\n') {
      ecrire("\n");
      return texte::encoder(chars);
    }
    if (c == 3) {
      ecrire("\n");
      throw InterruptionClavier{};
    }
    if (c == 4 && chars.empty()) {
      ecrire("\n");
      throw FinDeSaisie{};
    }
    if (c == 127 || c == 8) {
      if (!chars.empty()) {
        chars.pop_back();
        ecrire("\b \b");
      }
      continue;
    }
    if (c == 21) {
      std::string effacer;
      for (std::size_t i = 0; i < chars.size(); ++i) effacer += "\b \b";
      chars.clear();
      if (!effacer.empty()) ecrire(effacer);
      continue;
    }
    if (c < 32) continue;
    chars.push_back(static_cast<char32_t>(c));
    ecrire("*");
  }
}

std::string read_password(std::string_view prompt_text) {
  if (console::ecran().actif()) return demander_a_l_ecran(prompt_text, true);
  if (!_is_tty()) return lire_sans_echo(prompt_text);
  // Un mot de passe tapé d'avance (déjà vu en clair par le terminal) est pris sans être remontré.
  if (lignes_gardees()) return lire_sans_echo(prompt_text);
  try {
    return _lire_mot_de_passe_masque(prompt_text);
  } catch (const std::system_error&) {
    return lire_sans_echo(prompt_text);
  }
}

std::optional<std::string> poser_question(std::string_view prompt_text, bool masque) {
  if (console::ecran().actif()) return console::ecran().demander_saisie(std::string(prompt_text), masque);
  try {
    if (masque) return read_password(prompt_text);  // ferme déjà sa ligne quand elle est annulée
    std::string reponse = fermer_ligne_si_annulee([&] { return lire_ligne(prompt_text); });
    // Ce qui vient d'un tube arrive tel quel ; seule une réponse tapée au terminal est nettoyée.
    return ::isatty(STDIN_FILENO) == 1 ? _sans_sequences_touches(reponse) : reponse;
  } catch (const FinDeSaisie&) {
  } catch (const InterruptionClavier&) {
  }
  return std::nullopt;
}

std::string _sans_sequences_touches(std::string_view ligne) {
  constexpr char ESC = '\x1b';
  auto est_final = [](unsigned char c) { return c >= 0x40 && c <= 0x7E; };
  auto est_parametre = [](unsigned char c) { return c >= 0x20 && c <= 0x3F; };  // paramètres et intermédiaires
  std::string r;
  r.reserve(ligne.size());
  std::size_t i = 0;
  while (i < ligne.size()) {
    if (ligne[i] != ESC) {
      r += ligne[i++];
      continue;
    }
    ++i;  // ESC seul : retiré
    if (i >= ligne.size() || (ligne[i] != '[' && ligne[i] != 'O')) continue;
    ++i;
    while (i < ligne.size() && est_parametre(static_cast<unsigned char>(ligne[i]))) ++i;
    if (i < ligne.size() && est_final(static_cast<unsigned char>(ligne[i]))) ++i;
  }
  return r;
}

}  // namespace velmora::saisie
