/*
 * Edits a UTF-8 text and a byte cursor kept on grapheme boundaries. An edit builds a changed copy
 * and hands it with the new cursor to _changer, which stores both, raises the version and runs the
 * callbacks; plain moves write _curseur and skip all that. Steps over characters go through
 * frontiere_precedente and frontiere_suivante, while line moves search for '\n' around the cursor.
 * Moving up or down measures display width, not bytes, to find the same column.
 */
#include "terminal/tampon.hpp"

#include <algorithm>

#include "socle/texte.hpp"
#include "terminal/largeur.hpp"

namespace velmora::terminal {

namespace {

// A grapheme is classed by its first code point alone; i must be its start and lie inside t.
bool blanc_a(std::string_view t, std::size_t i) {
  std::size_t j = i;
  return texte::est_blanc(texte::lire_point(t, j));
}

bool mot_a(std::string_view t, std::size_t i) {
  std::size_t j = i;
  const char32_t cp = texte::lire_point(t, j);
  return cp == '_' || texte::est_alphanumerique(cp);
}

}  // namespace

namespace {
// `c` ramené à la frontière de grappe qui précède ou qui est en `c`.
std::size_t aligner(std::string_view t, std::size_t c) {
  c = std::min(c, t.size());
  if (c == 0 || c == t.size()) return c;
  const std::size_t p = frontiere_precedente(t, c);
  // One grapheme back and one forward: landing on c proves that c was a boundary, otherwise the
  // boundary before it is taken.
  return frontiere_suivante(t, p) == c ? c : p;
}
}  // namespace

void Tampon::_changer(std::string texte, std::size_t curseur) {
  _texte = std::move(texte);
  _curseur = aligner(_texte, curseur);
  ++_version;
  // A callback that edits the buffer comes back here: its text and version count, but the
  // callbacks are not run again, which would recurse without end.
  if (_dans_rappel) return;
  _dans_rappel = true;
  try {
    for (auto& r : _rappels) r(*this);
  } catch (...) {
    // Without this reset, one callback that throws would silence the callbacks for later changes.
    _dans_rappel = false;
    throw;
  }
  _dans_rappel = false;
}

void Tampon::definir(std::string texte, std::size_t curseur) {
  if (curseur > texte.size()) curseur = texte.size();
  // With the same text only the cursor moves: the version stays and no callback runs.
  if (texte == _texte) {
    placer(curseur);
    return;
  }
  _changer(std::move(texte), curseur);
}

void Tampon::placer(std::size_t curseur) { _curseur = aligner(_texte, curseur); }

void Tampon::inserer(std::string_view t) {
  if (t.empty()) return;
  std::string n = _texte;
  n.insert(_curseur, t);
  _changer(std::move(n), _curseur + t.size());
}

bool Tampon::effacer_arriere() {
  if (_curseur == 0) return false;
  const std::size_t p = frontiere_precedente(_texte, _curseur);
  std::string n = _texte;
  n.erase(p, _curseur - p);
  _changer(std::move(n), p);
  return true;
}

bool Tampon::effacer_avant() {
  if (_curseur >= _texte.size()) return false;
  const std::size_t f = frontiere_suivante(_texte, _curseur);
  std::string n = _texte;
  n.erase(_curseur, f - _curseur);
  _changer(std::move(n), _curseur);
  return true;
}

bool Tampon::gauche() {
  if (_curseur == 0) return false;
  _curseur = frontiere_precedente(_texte, _curseur);
  return true;
}

bool Tampon::droite() {
  if (_curseur >= _texte.size()) return false;
  _curseur = frontiere_suivante(_texte, _curseur);
  return true;
}

std::size_t Tampon::_debut_ligne(std::size_t p) const {
  // The search starts at p - 1 because a '\n' at p ends the current line. In "ab\ncd", p = 2 gives
  // 0 and p = 3 gives 3. At p = 0 the subtraction would wrap around.
  const std::size_t s = p == 0 ? std::string::npos : _texte.rfind('\n', p - 1);
  return s == std::string::npos ? 0 : s + 1;
}

std::size_t Tampon::_fin_ligne(std::size_t p) const {
  const std::size_t s = _texte.find('\n', p);
  return s == std::string::npos ? _texte.size() : s;
}

bool Tampon::debut_ligne() {
  const std::size_t d = _debut_ligne(_curseur);
  if (d == _curseur) return false;
  _curseur = d;
  return true;
}

bool Tampon::fin_ligne() {
  const std::size_t f = _fin_ligne(_curseur);
  if (f == _curseur) return false;
  _curseur = f;
  return true;
}

bool Tampon::tuer_fin_ligne() {
  std::size_t f = _fin_ligne(_curseur);
  if (f == _curseur) {
    if (f >= _texte.size()) return false;
    ++f;  // en fin de ligne : le saut
  }
  std::string n = _texte;
  n.erase(_curseur, f - _curseur);
  _changer(std::move(n), _curseur);
  return true;
}

bool Tampon::tuer_debut_ligne() {
  const std::size_t d = _debut_ligne(_curseur);
  if (d == _curseur) return false;
  std::string n = _texte;
  n.erase(d, _curseur - d);
  _changer(std::move(n), d);
  return true;
}

bool Tampon::tuer_mot_arriere() {
  if (_curseur == 0) return false;
  std::size_t p = _curseur;
  // Blanks before the cursor go first, then the word: "ab cd  " becomes "ab ".
  while (p > 0) {
    const std::size_t q = frontiere_precedente(_texte, p);
    if (!blanc_a(_texte, q)) break;
    p = q;
  }
  while (p > 0) {
    const std::size_t q = frontiere_precedente(_texte, p);
    if (blanc_a(_texte, q)) break;
    p = q;
  }
  std::string n = _texte;
  n.erase(p, _curseur - p);
  _changer(std::move(n), p);
  return true;
}

bool Tampon::mot_arriere() {
  if (_curseur == 0) return false;
  std::size_t p = _curseur;
  // Passes over separators, then over the word: from the end of "foo bar.." the cursor lands on 4.
  // With no word before it, it ends at 0.
  while (p > 0) {
    const std::size_t q = frontiere_precedente(_texte, p);
    if (mot_a(_texte, q)) break;
    p = q;
  }
  while (p > 0) {
    const std::size_t q = frontiere_precedente(_texte, p);
    if (!mot_a(_texte, q)) break;
    p = q;
  }
  _curseur = p;
  return true;
}

bool Tampon::mot_avant() {
  if (_curseur >= _texte.size()) return false;
  std::size_t p = _curseur;
  while (p < _texte.size() && !mot_a(_texte, p)) p = frontiere_suivante(_texte, p);
  while (p < _texte.size() && mot_a(_texte, p)) p = frontiere_suivante(_texte, p);
  _curseur = p;
  return true;
}

int Tampon::ligne_curseur() const {
  return static_cast<int>(std::count(_texte.begin(), _texte.begin() + static_cast<long>(_curseur), '\n'));
}

// An empty text is one line, and a final '\n' opens another.
int Tampon::nombre_lignes() const { return static_cast<int>(std::count(_texte.begin(), _texte.end(), '\n')) + 1; }

namespace {
// Octet de la ligne [debut, fin) qui est à la colonne d'affichage `colonne` (ou avant).
std::size_t a_colonne(std::string_view t, std::size_t debut, std::size_t fin, int colonne) {
  int largeur = 0;
  return debut + couper_a_largeur(t.substr(debut, fin - debut), colonne, largeur);
}
}  // namespace

bool Tampon::ligne_dessus() {
  const std::size_t d = _debut_ligne(_curseur);
  if (d == 0) return false;
  const int colonne = largeur_texte(std::string_view(_texte).substr(d, _curseur - d));
  const std::size_t d2 = _debut_ligne(d - 1);
  // d - 1 is the '\n' that closes the line above, so the range leaves it out and the cursor stops
  // before it.
  _curseur = a_colonne(_texte, d2, d - 1, colonne);
  return true;
}

bool Tampon::ligne_dessous() {
  const std::size_t f = _fin_ligne(_curseur);
  if (f >= _texte.size()) return false;
  const std::size_t d = _debut_ligne(_curseur);
  const int colonne = largeur_texte(std::string_view(_texte).substr(d, _curseur - d));
  // f is a '\n' here, so f + 1 is at most the text size, even when the last line is empty.
  _curseur = a_colonne(_texte, f + 1, _fin_ligne(f + 1), colonne);
  return true;
}

}  // namespace velmora::terminal
