/*
 * Switches a terminal to raw or cbreak input with the requested screen modes, and undoes both.
 * Entering saves the current attributes, registers the undo with restauration, applies the mode,
 * then writes the activation bytes. The token kept from that registration marks the mode as
 * active, and restoring spends it, so a second restore does nothing.
 */
#include "terminal/mode_brut.hpp"

#include <cerrno>
#include <system_error>

#include "terminal/restauration.hpp"
#include "terminal/sequences.hpp"
#include "terminal/sortie.hpp"

namespace velmora::terminal {

namespace seq = sequences;

namespace {

bool modes_ecran(const OptionsModeBrut& o) {
  return o.ecran_alternatif || o.curseur_masque || o.souris || o.collage;
}

// Les attributs du mode demandé, tirés de ceux d'origine.
termios attributs_du_mode(const termios& origine, const OptionsModeBrut& o) {
  termios t = origine;
  if (o.genre == Genre::Brut) {
    ::cfmakeraw(&t);
  } else {
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  }
  // Set after cfmakeraw, which may write these slots itself; leaving canonical mode also makes
  // them count for cbreak.
  t.c_cc[VMIN] = o.lecture_sans_attente ? 0 : 1;
  t.c_cc[VTIME] = 0;
  return t;
}

}  // namespace

std::string ModeBrut::octets_activation(const OptionsModeBrut& o) {
  std::string s;
  if (o.ecran_alternatif) s += seq::ECRAN_ALTERNATIF_ACTIVER;
  if (o.curseur_masque) s += seq::CURSEUR_MASQUER;
  if (o.souris) s += seq::SOURIS_ACTIVER;
  if (o.collage) s += seq::COLLAGE_ACTIVER;
  return s;
}

std::string ModeBrut::octets_restauration(const OptionsModeBrut& o) {
  std::string s;
  // With only souris set, the result is sync end, style reset, mouse off, cursor shown; plain
  // cbreak gives an empty string.
  if (!modes_ecran(o)) return s;
  // Une trame interrompue peut avoir laissé la mise à jour synchronisée, un style ou le curseur caché.
  s += seq::SYNCHRO_FIN;
  s += seq::SGR_RAZ;
  if (o.collage) s += seq::COLLAGE_DESACTIVER;
  if (o.souris) s += seq::SOURIS_DESACTIVER;
  s += seq::CURSEUR_MONTRER;
  if (o.ecran_alternatif) s += seq::ECRAN_ALTERNATIF_DESACTIVER;
  return s;
}

ModeBrut::ModeBrut(int fd_terminal, int fd_sortie, OptionsModeBrut options)
    : _fd_terminal(fd_terminal), _fd_sortie(fd_sortie), _options(options) {
  _entrer();
}

ModeBrut::~ModeBrut() { restaurer(); }

void ModeBrut::_entrer() {
  if (::tcgetattr(_fd_terminal, &_origine) != 0)
    throw std::system_error(errno, std::generic_category(), "tcgetattr");
  const termios t = attributs_du_mode(_origine, _options);
  // Registered before the attributes change, so an ending that strikes in between already knows
  // what to put back.
  const std::size_t jeton =
      restauration::empiler(_fd_terminal, _origine, _fd_sortie, octets_restauration(_options));
  if (::tcsetattr(_fd_terminal, _options.jeter_frappe ? TCSAFLUSH : TCSADRAIN, &t) != 0) {
    // Saved first because the restore call can overwrite errno.
    const int e = errno;
    restauration::restaurer(jeton);
    throw std::system_error(e, std::generic_category(), "tcsetattr");
  }
  _jeton = jeton;
  const std::string activation = octets_activation(_options);
  if (!activation.empty()) ecrire_tout(_fd_sortie, activation);
  // Checked last: a closing that happened at any earlier step is then seen.
  _defaire_si_fermee();
}

void ModeBrut::_defaire_si_fermee() noexcept {
  // La fin du programme a rendu le terminal pendant que ce mode se posait : il est défait aussitôt,
  // même si la remise de la fin est passée avant lui.
  if (!_jeton || !restauration::fermee()) return;
  restauration::restaurer(*_jeton);
  // Emptied so that the destructor does not restore again.
  _jeton.reset();
  const std::string octets = octets_restauration(_options);
  if (!octets.empty()) ecrire_tout(_fd_sortie, octets);
  ::tcsetattr(_fd_terminal, TCSADRAIN, &_origine);
}

void ModeBrut::restaurer() noexcept {
  if (!_jeton) return;
  restauration::restaurer(*_jeton);
  _jeton.reset();
}

void ModeBrut::reprendre() {
  if (!_jeton) _entrer();
}

void ModeBrut::reposer() noexcept {
  if (!_jeton) return;
  // Built from the saved attributes, not reread ones, which a shell may have altered and which
  // would then become the state to restore.
  const termios t = attributs_du_mode(_origine, _options);
  ::tcsetattr(_fd_terminal, TCSADRAIN, &t);
  const std::string activation = octets_activation(_options);
  if (!activation.empty()) ecrire_tout(_fd_sortie, activation);
  _defaire_si_fermee();
}

}  // namespace velmora::terminal
