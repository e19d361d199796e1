/*
 * Turns a mouse selection over folded rows into highlighted fragments and clipboard text, and
 * strips leaked mouse reports from input. Positions are a row and a column counted in code points,
 * not screen cells: colonne_caractere converts a cell to such a column, and the highlighting and
 * extraction code count the same way. Ranges are half-open, and the two ends may come in either
 * order.
 */
#include "cli/console/plein_ecran/selection.hpp"

#include "cli/console/plein_ecran/journal.hpp"

#include <algorithm>
#include <chrono>

#include "socle/processus.hpp"
#include "socle/regex.hpp"
#include "socle/texte.hpp"
#include "terminal/largeur.hpp"
#include "terminal/sequences.hpp"
#include "terminal/sortie.hpp"

namespace velmora::console::plein {

namespace {

// Stands for "to the end of the row"; tranche clamps it to the real length, and _surligner simply
// runs out of text first.
constexpr long FIN_LIGNE = 1000000000;

// Découpe en points de code (chacun gardé en UTF-8).
std::vector<std::string_view> points(std::string_view s) {
  // The views point into s, which must outlive them.
  std::vector<std::string_view> r;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t d = i;
    texte::lire_point(s, i);
    r.push_back(s.substr(d, i - d));
  }
  return r;
}

std::string tranche(std::string_view s, long c1, long c2) {
  const auto p = points(s);
  const long n = static_cast<long>(p.size());
  // Clamping c2 from c1 upwards makes a reversed or out-of-range request yield an empty string: on
  // "abc", columns 1 to FIN_LIGNE give "bc" and 5 to 8 give nothing.
  c1 = std::clamp(c1, 0L, n);
  c2 = std::clamp(c2, c1, n);
  std::string r;
  for (long i = c1; i < c2; ++i) r += p[static_cast<std::size_t>(i)];
  return r;
}

}  // namespace

std::optional<std::pair<long, long>> Selection::bornes_ligne(long index) const {
  if (!sel || !sel_fin) return std::nullopt;
  // Ordering compares the row first, then the column. Dragging upwards from (5, 3) to (2, 7) gives
  // row 2 from column 7 to its end, rows 3 and 4 whole, and row 5 columns 0 to 3.
  const Position a = std::min(*sel, *sel_fin), b = std::max(*sel, *sel_fin);
  if (index < a.first || index > b.first || a == b) return std::nullopt;
  const long debut = index == a.first ? a.second : 0;
  const long fin = index == b.first ? b.second : FIN_LIGNE;
  if (debut == fin) return std::nullopt;
  return std::make_pair(debut, fin);
}

std::string Selection::texte_selection(const std::vector<std::string>& frags) const {
  if (!sel || !sel_fin || frags.empty()) return "";
  const Position a = std::min(*sel, *sel_fin), b = std::max(*sel, *sel_fin);
  if (a == b) return "";
  std::string r;
  const long fin = std::min(static_cast<long>(frags.size()), b.first + 1);
  for (long i = std::max(0L, a.first); i < fin; ++i) {
    // Columns count visible characters, so colour sequences have to be removed before slicing.
    const std::string t = _texte_frag(_fragment(frags[static_cast<std::size_t>(i)]));
    if (i > std::max(0L, a.first)) r += '\n';
    const long c1 = i == a.first ? a.second : 0;
    const long c2 = i == b.first ? b.second : FIN_LIGNE;
    r += tranche(t, c1, c2);
  }
  return r;
}

terminal::Fragments _surligner(const terminal::Fragments& fragments, long debut, long fin) {
  if (fin < debut) std::swap(debut, fin);
  if (debut >= fin) return fragments;
  terminal::Fragments sortie;
  long c = 0;
  for (const auto& f : fragments) {
    if (f.texte.empty()) continue;
    const std::string choisi = std::string(texte::trim(f.style + " class:selection"));
    // Consecutive points with the same style are gathered into one run. Highlighting 2 to 4 in
    // "bonjour" yields "bo", "nj" and "our", with the selection class added to the middle one; c
    // carries on across fragments.
    std::string courant_style;
    std::string courant;
    bool ouvert = false;
    for (std::size_t i = 0; i < f.texte.size();) {
      const std::size_t d = i;
      texte::lire_point(f.texte, i);
      const std::string& st = (c >= debut && c < fin) ? choisi : f.style;
      // Without ouvert, a first run with an empty style would match the initial courant_style and
      // never be opened.
      if (!ouvert || st != courant_style) {
        if (ouvert) sortie.push_back({courant_style, std::move(courant)});
        courant_style = st;
        courant.clear();
        ouvert = true;
      }
      courant.append(f.texte, d, i - d);
      ++c;
    }
    if (ouvert) sortie.push_back({courant_style, std::move(courant)});
  }
  if (sortie.empty()) return fragments;
  return sortie;
}

long colonne_caractere(std::string_view t, int x) {
  long col = 0;
  int cases = 0;
  for (std::size_t i = 0; i < t.size();) {
    const char32_t cp = texte::lire_point(t, i);
    const int w = terminal::est_controle(cp) ? terminal::largeur_texte(terminal::forme_visible(cp))
                                             : terminal::largeur_point(cp);
    // Both cells of a wide character map to the same column. A zero-width mark is never hit, yet
    // it still advances col so that the result matches the code-point count.
    if (w > 0 && x < cases + w) return col;
    cases += w;
    ++col;
  }
  // Past the end, each extra cell counts as one column: "abc" with x = 5 gives 5.
  return col + std::max(0, x - cases);
}

void _vers_presse_papier(const std::string& texte, int fd_terminal) {
  if (fd_terminal >= 0) {
    try {
      terminal::ecrire_tout(fd_terminal, terminal::sequences::presse_papiers_osc52(texte));
    } catch (...) {
      // Copie au mieux : un terminal fermé ou qui refuse l'écriture laisse la place à pbcopy, tenté ensuite.
    }
  }
  try {
    processus::Options o;
    o.argv = {"pbcopy"};
    o.entree = texte;
    o.delai = std::chrono::seconds(1);
    o.max_tete = 0;
    o.max_queue = 0;
    processus::executer(o);
  } catch (...) {
    // Copie au mieux : pbcopy n'est qu'un second essai après la séquence OSC 52 envoyée au terminal.
  }
}

std::string _purger_souris(std::string brut) {
  static const auto& FUITE = *new Regex(*Regex::compiler(
      "\\x1b\\[<\\d+(?:;\\d+)*[Mm]|\\x1b\\[M...|\\x1b\\[[\\d;]*[ABCDEFHPST]", {}));
  // Catches reports that have lost their ESC. It must run after FUITE, otherwise it would take the
  // tail of a full report and leave a lone ESC behind.
  static const auto& SGR_NU = *new Regex(*Regex::compiler("\\[<\\d+(?:;\\d+)*[Mm]", {}));
  // Removing one report can join the halves of another: "[<0;[<0;1;2M5;6M" becomes "[<0;5;6M",
  // which the next pass clears. Each pass that changes something shortens the text, so the loop
  // ends.
  for (;;) {
    if (brut.find('\x1b') == std::string::npos && brut.find('[') == std::string::npos) return brut;
    auto rien = [](std::string_view, const Regex::Correspondance&) { return std::string(); };
    std::string propre = SGR_NU.remplacer(FUITE.remplacer(brut, rien), rien);
    if (propre == brut) return brut;
    brut = std::move(propre);
  }
}

}  // namespace velmora::console::plein
