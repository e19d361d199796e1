/*
 * Wraps libvterm so that a test can feed it a program's output and inspect the resulting screen.
 * Bytes given to ecrire update libvterm's grid, which cellule and the line readers query on
 * demand, while modes, title and bells arrive through callbacks and are kept in Etat. In the other
 * direction, key, mouse and paste methods make libvterm emit bytes, which recevoir gathers in
 * Etat::sortie for the caller to take.
 */
#include "outils/vterm.hpp"

#include <algorithm>
#include <stdexcept>

#include <vterm.h>

#include "socle/texte.hpp"

namespace velmora::test {

// libvterm keeps raw pointers to this object and to its `rappels`, so both must stay at one
// address until vterm_free; holding it through a unique_ptr ensures that.
struct TerminalVirtuel::Etat {
  VTerm* vt = nullptr;
  VTermScreen* ecran = nullptr;
  VTermScreenCallbacks rappels{};
  bool curseur_visible = true;
  bool alternatif = false;
  int souris = 0;
  std::string titre;
  int sonneries = 0;
  std::string sortie;  // octets « envoyés » par le terminal
};

namespace {

int propriete(VTermProp prop, VTermValue* val, void* u) {
  auto* e = static_cast<TerminalVirtuel::Etat*>(u);
  switch (prop) {
    case VTERM_PROP_CURSORVISIBLE: e->curseur_visible = val->boolean; break;
    case VTERM_PROP_ALTSCREEN: e->alternatif = val->boolean; break;
    case VTERM_PROP_MOUSE: e->souris = val->number; break;
    case VTERM_PROP_TITLE: e->titre = val->string ? val->string : ""; break;
    default: break;
  }
  return 1;
}

int sonnerie(void* u) {
  ++static_cast<TerminalVirtuel::Etat*>(u)->sonneries;
  return 1;
}

void recevoir(const char* s, std::size_t n, void* u) {
  static_cast<TerminalVirtuel::Etat*>(u)->sortie.append(s, n);
}

TerminalVirtuel::Couleur couleur(const VTermColor& c) {
  TerminalVirtuel::Couleur r;
  // Tested first because a default colour also carries an RGB or palette value, and would
  // otherwise be reported as an explicit one.
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return r;
  if (VTERM_COLOR_IS_INDEXED(&c)) {
    r.genre = TerminalVirtuel::Couleur::Genre::palette;
    r.index = c.indexed.idx;
    return r;
  }
  r.genre = TerminalVirtuel::Couleur::Genre::rvb;
  r.r = c.rgb.red;
  r.v = c.rgb.green;
  r.b = c.rgb.blue;
  return r;
}

}  // namespace

TerminalVirtuel::TerminalVirtuel(int lignes, int colonnes) : _etat(std::make_unique<Etat>()) {
  // Checked before vterm_new; a throw from here skips the destructor, and the unique_ptr alone
  // releases Etat.
  if (lignes < 1 || colonnes < 1) throw std::runtime_error("terminal virtuel : taille invalide");
  _etat->vt = vterm_new(lignes, colonnes);
  if (!_etat->vt) throw std::runtime_error("terminal virtuel : vterm_new a échoué");
  vterm_set_utf8(_etat->vt, 1);
  _etat->ecran = vterm_obtain_screen(_etat->vt);
  _etat->rappels.settermprop = propriete;
  _etat->rappels.bell = sonnerie;
  // Callbacks go in before the reset, so the properties it announces already reach Etat.
  vterm_screen_set_callbacks(_etat->ecran, &_etat->rappels, _etat.get());
  // Without this libvterm has a single buffer and refuses the switch to the alternate screen.
  vterm_screen_enable_altscreen(_etat->ecran, 1);
  vterm_screen_reset(_etat->ecran, 1);
  vterm_output_set_callback(_etat->vt, recevoir, _etat.get());
}

// The screen belongs to the VTerm and goes with it; Etat is destroyed after this body, so the
// callback pointers stay valid throughout.
TerminalVirtuel::~TerminalVirtuel() { vterm_free(_etat->vt); }

void TerminalVirtuel::ecrire(std::string_view octets) {
  if (!octets.empty()) vterm_input_write(_etat->vt, octets.data(), octets.size());
}

void TerminalVirtuel::redimensionner(int lignes, int colonnes) {
  // Unlike the constructor, a size of 0 or less is raised to 1 instead of being rejected.
  vterm_set_size(_etat->vt, std::max(1, lignes), std::max(1, colonnes));
}

int TerminalVirtuel::lignes() const {
  int r = 0, c = 0;
  vterm_get_size(_etat->vt, &r, &c);
  return r;
}

int TerminalVirtuel::colonnes() const {
  int r = 0, c = 0;
  vterm_get_size(_etat->vt, &r, &c);
  return c;
}

TerminalVirtuel::Cellule TerminalVirtuel::cellule(int r, int c) const {
  Cellule res;
  VTermScreenCell cel{};
  // A position outside the grid gives a default cell: no text, width 1.
  if (!vterm_screen_get_cell(_etat->ecran, VTermPos{r, c}, &cel)) return res;
  // libvterm marks the right half of a wide character with -1, which must not reach the UTF-8
  // conversion.
  if (cel.chars[0] == static_cast<uint32_t>(-1)) {
    res.suite = true;
    return res;
  }
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cel.chars[i]; ++i) texte::ajouter_utf8(res.texte, cel.chars[i]);
  res.largeur = cel.width;
  res.gras = cel.attrs.bold;
  res.italique = cel.attrs.italic;
  res.inverse = cel.attrs.reverse;
  res.barre = cel.attrs.strike;
  res.clignote = cel.attrs.blink;
  res.souligne = cel.attrs.underline;
  res.avant = couleur(cel.fg);
  res.fond = couleur(cel.bg);
  return res;
}

std::string TerminalVirtuel::ligne_entiere(int r) const {
  std::string s;
  for (int c = 0, n = colonnes(); c < n; ++c) {
    Cellule cel = cellule(r, c);
    // A wide character fills two columns but is added once, so an index in this string is not a
    // column number.
    if (cel.suite) continue;
    s += cel.texte.empty() ? std::string(" ") : cel.texte;
  }
  return s;
}

std::string TerminalVirtuel::ligne(int r) const {
  // Blanks the program really wrote at the end are dropped too: "ab  " and "ab" read the same. Use
  // ligne_entiere when they matter.
  std::string s = ligne_entiere(r);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<std::string> TerminalVirtuel::ecran() const {
  std::vector<std::string> v;
  for (int r = 0, n = lignes(); r < n; ++r) v.push_back(ligne(r));
  return v;
}

TerminalVirtuel::Position TerminalVirtuel::curseur() const {
  VTermPos p{};
  vterm_state_get_cursorpos(vterm_obtain_state(_etat->vt), &p);
  return {p.row, p.col};
}

bool TerminalVirtuel::curseur_visible() const { return _etat->curseur_visible; }
bool TerminalVirtuel::ecran_alternatif() const { return _etat->alternatif; }
int TerminalVirtuel::mode_souris() const { return _etat->souris; }
std::string TerminalVirtuel::titre() const { return _etat->titre; }
int TerminalVirtuel::sonneries() const { return _etat->sonneries; }

std::string TerminalVirtuel::frappe_caractere(char32_t cp, int modificateurs) {
  // Drops replies left by earlier input, such as an answer to a status query, so the result holds
  // this key alone. It also puts the string back in a known state after the previous move.
  _etat->sortie.clear();
  vterm_keyboard_unichar(_etat->vt, cp, static_cast<VTermModifier>(modificateurs));
  return std::move(_etat->sortie);
}

std::string TerminalVirtuel::frappe_touche(VTermKey touche, int modificateurs) {
  _etat->sortie.clear();
  vterm_keyboard_key(_etat->vt, touche, static_cast<VTermModifier>(modificateurs));
  return std::move(_etat->sortie);
}

std::string TerminalVirtuel::souris_deplacer(int ligne, int colonne, int modificateurs) {
  _etat->sortie.clear();
  // libvterm remembers this position and uses it for later button events, so move before pressing.
  // The result is empty when the active mouse mode does not report the movement.
  vterm_mouse_move(_etat->vt, ligne, colonne, static_cast<VTermModifier>(modificateurs));
  return std::move(_etat->sortie);
}

std::string TerminalVirtuel::souris_bouton(int bouton, bool presse, int modificateurs) {
  _etat->sortie.clear();
  vterm_mouse_button(_etat->vt, bouton, presse, static_cast<VTermModifier>(modificateurs));
  return std::move(_etat->sortie);
}

std::string TerminalVirtuel::collage(std::string_view texte) {
  _etat->sortie.clear();
  // Start and end emit their marks only if the program enabled bracketed paste; otherwise the
  // result is just `texte`, which is copied in unchanged.
  vterm_keyboard_start_paste(_etat->vt);
  std::string s = std::move(_etat->sortie);
  s += texte;
  _etat->sortie.clear();
  vterm_keyboard_end_paste(_etat->vt);
  s += _etat->sortie;
  _etat->sortie.clear();
  return s;
}

}  // namespace velmora::test
