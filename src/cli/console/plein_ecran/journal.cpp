#include "cli/console/plein_ecran/journal.hpp"

#include <algorithm>
#include <exception>

#include "cli/console/couleurs.hpp"
#include "socle/texte.hpp"
#include "terminal/ansi.hpp"
#include "terminal/largeur.hpp"

namespace velmora::console::plein {

namespace {

constexpr char ESC = '\x1b';
constexpr std::string_view RESET = "\x1b[0m";

// Fin (après le « m ») de la séquence qui commence à l'octet `i`, ou `npos` : ESC « [ » puis un « m »
// sur la même ligne, quoi qu'il y ait entre les deux.
std::size_t fin_sequence(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size() || s[i] != ESC || s[i + 1] != '[') return std::string_view::npos;
  for (std::size_t j = i + 2; j < s.size(); ++j) {
    if (s[j] == 'm') return j + 1;
    if (s[j] == '\n') return std::string_view::npos;
  }
  return std::string_view::npos;
}

// Cases d'un point de code : la forme visible d'un contrôle (comme la grille le dessine), sinon la
// largeur d'affichage (0 pour une marque sans chasse).
int cases(char32_t cp) {
  if (terminal::est_controle(cp)) return terminal::largeur_texte(terminal::forme_visible(cp));
  return terminal::largeur_point(cp);
}

bool ascii_simple(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x7f) return false;
  return true;
}

// Vrai quand la ligne, sans séquence ni contrôle, tient dans `cols` cases : chaque case d'un
// caractère imprimable coûte au moins un octet en UTF-8, donc assez peu d'octets suffisent.
bool tient_sans_pli(std::string_view s, int cols) {
  if (s.size() > static_cast<std::size_t>(cols)) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) return false;  // C1
  }
  return true;
}

}  // namespace

std::vector<std::string> _eclater(std::string_view texte) {
  std::vector<std::string> lignes;
  std::string ouvert;
  std::string tampon;
  std::size_t i = 0;
  while (i < texte.size()) {
    const char c = texte[i];
    if (c == ESC) {
      const std::size_t f = fin_sequence(texte, i);
      if (f != std::string_view::npos) {
        const std::string_view seq = texte.substr(i, f - i);
        tampon += seq;
        if (seq == RESET)
          ouvert.clear();
        else
          ouvert += seq;
        i = f;
        continue;
      }
    }
    if (c == '\n') {
      lignes.push_back(std::move(tampon));
      tampon = ouvert;
      ++i;
      continue;
    }
    // Tout octet jusqu'au prochain ESC ou saut de ligne passe tel quel.
    std::size_t j = i + 1;
    while (j < texte.size() && texte[j] != ESC && texte[j] != '\n') ++j;
    tampon.append(texte.substr(i, j - i));
    i = j;
  }
  lignes.push_back(std::move(tampon));
  return lignes;
}

std::vector<std::string> _plier(std::string_view ligne, int cols) {
  if (cols < 8 || (ligne.size() <= static_cast<std::size_t>(cols) && ascii_simple(ligne)))
    return {std::string(ligne)};
  {
    // Ligne qui tient : rendue telle quelle, sans la recopier caractère par caractère.
    int largeur = 0;
    std::size_t i = 0;
    while (i < ligne.size() && largeur <= cols) {
      const auto c = static_cast<unsigned char>(ligne[i]);
      if (c == 0x1b) {
        const std::size_t f = fin_sequence(ligne, i);
        if (f != std::string_view::npos) {
          i = f;
          continue;
        }
      }
      if (c >= 0x20 && c < 0x7f) {
        ++largeur;
        ++i;
        continue;
      }
      largeur += cases(texte::lire_point(ligne, i));
    }
    if (largeur <= cols) return {std::string(ligne)};
  }
  std::vector<std::string> rangees;
  std::string_view reprise;
  std::string tampon;
  int utilise = 0;
  std::size_t i = 0;
  while (i < ligne.size()) {
    if (ligne[i] == ESC) {
      const std::size_t f = fin_sequence(ligne, i);
      if (f != std::string_view::npos) {
        reprise = ligne.substr(i, f - i);
        tampon += reprise;
        i = f;
        continue;
      }
    }
    const std::size_t debut = i;
    const char32_t cp = texte::lire_point(ligne, i);
    const int w = cases(cp);
    if (utilise + w > cols && utilise > 0) {
      tampon += RESET;
      rangees.push_back(std::move(tampon));
      tampon.assign(reprise);
      utilise = 0;
    }
    tampon.append(ligne.substr(debut, i - debut));
    utilise += w;
  }
  if (!tampon.empty()) rangees.push_back(std::move(tampon));
  if (rangees.empty()) rangees.emplace_back();
  return rangees;
}

terminal::Fragments _fragment(std::string_view rangee) {
  if (rangee.empty()) return {{"", ""}};
  if (rangee.find(ESC) == std::string_view::npos) return {{"", std::string(rangee)}};
  try {
    terminal::Fragments f = terminal::lire_ansi(rangee);
    if (f.empty()) return {{"", ""}};
    return f;
  } catch (const std::exception&) {
    // La lecture des séquences ne lève que faute de mémoire : la rangée est alors montrée telle quelle
    // plutôt que de perdre le dessin.
    return {{"", std::string(rangee)}};
  }
}

std::string _texte_frag(const terminal::Fragments& fragments) {
  std::string t;
  for (const auto& f : fragments) t += f.texte;
  return t;
}

// --- Lignes brutes -----------------------------------------------------------------

void Journal::ajouter_texte(std::string_view texte) {
  for (auto& l : _eclater(texte)) _brut.push_back(std::move(l));
}

void Journal::ajouter_lignes(const std::vector<std::string>& lignes) {
  _brut.insert(_brut.end(), lignes.begin(), lignes.end());
}

void Journal::poser_reponse(std::vector<std::string> lignes, const std::vector<BlocJournal>& blocs) {
  const long base = static_cast<long>(_brut.size());
  _brut.reserve(_brut.size() + lignes.size());
  for (auto& l : lignes) _brut.push_back(std::move(l));
  for (const auto& b : blocs)
    if (!texte::trim(b.source).empty()) _blocs.push_back({base + b.debut, base + b.fin, b.source});
  // Lignes ajoutées au bout : le cache reste valide, seules elles seront pliées.
}

void Journal::vider() {
  _brut.clear();
  _frags.clear();
  _origine.clear();
  _blocs.clear();
  _actions.clear();
  _frag_src = 0;
  _largeur = -1;
}

// --- Cache -----------------------------------------------------------------------------

const std::vector<std::string>& Journal::fragments(int largeur) {
  static const std::vector<std::string>& VIDE = *new std::vector<std::string>{""};
  largeur = std::max(1, largeur);
  if (largeur != _largeur) {
    _largeur = largeur;
    _frags.clear();
    _origine.clear();
    _frag_src = 0;
  }
  while (_frag_src < _brut.size()) {
    const long idx = static_cast<long>(_frag_src++);
    ++_plis;
    const std::string& ligne = _brut[static_cast<std::size_t>(idx)];
    if (tient_sans_pli(ligne, largeur)) {
      // Chemin court : une seule rangée, sans séquence à lire.
      _frags.push_back(ligne);
      _origine.push_back(idx);
      continue;
    }
    for (auto& r : _plier(ligne, largeur)) {
      _frags.push_back(std::move(r));
      _origine.push_back(idx);
    }
  }
  return _frags.empty() ? VIDE : _frags;
}

void Journal::invalider_frags() {
  _frags.clear();
  _origine.clear();
  _frag_src = 0;
  _largeur = -1;
}

void Journal::_invalider_depuis(long index) {
  if (_largeur < 0) return;
  index = std::max(0L, index);
  if (static_cast<std::size_t>(index) >= _frag_src) return;
  const auto p = std::lower_bound(_origine.begin(), _origine.end(), index);
  const std::size_t n = static_cast<std::size_t>(p - _origine.begin());
  _frags.resize(n);
  _origine.resize(n);
  _frag_src = static_cast<std::size_t>(index);
}

// --- Blocs de code --------------------------------------------------------------------------

std::string Journal::code_du_fragment(long index) const {
  if (index < 0) return "";
  if (!_origine.empty() && static_cast<std::size_t>(index) < _origine.size())
    index = _origine[static_cast<std::size_t>(index)];
  for (const auto& b : _blocs)
    if (b.debut <= index && index <= b.fin) return b.source;
  return "";
}

}  // namespace velmora::console::plein
