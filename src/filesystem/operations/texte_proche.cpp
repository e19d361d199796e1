// Bloc le plus proche d'un extrait introuvable (voir filesystem/operations/texte.hpp) : rapport de
// similarité de Ratcliff–Obershelp sur des fenêtres de lignes.
#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "filesystem/operations/texte.hpp"
#include "socle/texte.hpp"

namespace velmora::texte_fichier {

namespace {

// Common run of k characters, starting at i in the first text and j in the second. A k of 0 means
// that the two ranges share no indexed character.
struct Bloc {
  std::size_t i, j, k;
};

// Holds views, so both texts must outlive it. The index lists, for each character of b, its
// positions in ascending order, which the search relies on to stop early.
class Comparateur {
 public:
  Comparateur(std::u32string_view a, std::u32string_view b) : _a(a), _b(b) {
    for (std::size_t j = 0; j < b.size(); ++j) _index[b[j]].push_back(j);
    // For b of 200 characters seuil is 3, so a character seen 4 times is dropped. It can no longer
    // start a match, but may still lengthen one.
    if (b.size() >= 200) {
      const std::size_t seuil = b.size() / 100 + 1;
      for (auto it = _index.begin(); it != _index.end();) {
        if (it->second.size() > seuil)
          it = _index.erase(it);
        else
          ++it;
      }
    }
    // One cell more than b: cell j + 1 describes position j, and cell 0 stays at zero for runs
    // that start at the beginning of b.
    _precedent.assign(b.size() + 1, 0);
    _courant.assign(b.size() + 1, 0);
  }

  // Counts matched characters by taking the longest run, then searching left and right of it, with
  // a stack in place of recursion. For "abcd" and "bcxd", "bc" gives 2, then "d" on the right
  // gives 1, so 3 in total and a ratio of 6/8.
  std::size_t correspondances() {
    std::size_t total = 0;
    std::vector<std::array<std::size_t, 4>> pile{{0, _a.size(), 0, _b.size()}};
    while (!pile.empty()) {
      const auto [alo, ahi, blo, bhi] = pile.back();
      pile.pop_back();
      const Bloc m = _plus_longue(alo, ahi, blo, bhi);
      if (m.k == 0) continue;
      total += m.k;
      if (alo < m.i && blo < m.j) pile.push_back({alo, m.i, blo, m.j});
      if (m.i + m.k < ahi && m.j + m.k < bhi) pile.push_back({m.i + m.k, ahi, m.j + m.k, bhi});
    }
    return total;
  }

 private:
  // Plus longue correspondance dans a[alo:ahi] et b[blo:bhi] ; la première trouvée l'emporte, puis
  // elle est élargie des deux côtés tant que les caractères sont égaux.
  Bloc _plus_longue(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    std::size_t besti = alo, bestj = blo, bestk = 0;
    // _precedent[j + 1] : longueur de la suite qui finissait en (i - 1, j).
    std::vector<std::size_t> touches_prec, touches_cour;
    for (std::size_t i = alo; i < ahi; ++i) {
      touches_cour.clear();
      const auto it = _index.find(_a[i]);
      if (it != _index.end()) {
        for (const std::size_t j : it->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          const std::size_t k = _precedent[j] + 1;  // suite en (i - 1, j - 1)
          _courant[j + 1] = k;
          touches_cour.push_back(j + 1);
          // The strict comparison keeps the earliest run when lengths are equal.
          if (k > bestk) {
            besti = i - k + 1;
            bestj = j - k + 1;
            bestk = k;
          }
        }
      }
      // The old row is erased before the new one is copied in. Clearing just the touched cells
      // spares a pass over all of b for each character of a.
      for (const std::size_t t : touches_prec) _precedent[t] = 0;
      for (const std::size_t t : touches_cour) {
        _precedent[t] = _courant[t];
        _courant[t] = 0;
      }
      std::swap(touches_prec, touches_cour);
    }
    // Both rows must be back at zero here, because the next call reuses them on other ranges.
    for (const std::size_t t : touches_prec) _precedent[t] = 0;
    while (besti > alo && bestj > blo && _a[besti - 1] == _b[bestj - 1]) {
      --besti;
      --bestj;
      ++bestk;
    }
    while (besti + bestk < ahi && bestj + bestk < bhi && _a[besti + bestk] == _b[bestj + bestk]) ++bestk;
    return {besti, bestj, bestk};
  }

  std::u32string_view _a, _b;
  std::unordered_map<char32_t, std::vector<std::size_t>> _index;
  std::vector<std::size_t> _precedent, _courant;
};

}  // namespace

double ratio(std::u32string_view a, std::u32string_view b) {
  const std::size_t t = a.size() + b.size();
  // Two empty texts count as identical, which also avoids dividing by zero.
  if (t == 0) return 1.0;
  Comparateur c(a, b);
  return 2.0 * static_cast<double>(c.correspondances()) / static_cast<double>(t);
}

std::string _proche(std::string_view content, std::string_view old) {
  const std::vector<std::string> lignes = texte::lignes(content);
  if (lignes.empty()) return "";
  std::vector<std::string> aiguille_lignes;
  for (const auto& l : texte::lignes(_retirer_prefixes(old))) {
    std::string t = texte::trim(l);
    if (!t.empty()) aiguille_lignes.push_back(std::move(t));
  }
  const std::u32string aiguille = texte::decoder(texte::joindre(aiguille_lignes, "\n"));
  const std::size_t fenetre = std::max<std::size_t>(1, aiguille_lignes.size());
  std::vector<std::u32string> rognees;
  rognees.reserve(lignes.size());
  for (const auto& l : lignes) rognees.push_back(texte::decoder(texte::trim(l)));
  // Starting below zero lets the first window win even with a score of 0, so an empty needle shows
  // the start of the file.
  double meilleur = -1.0;
  std::size_t indice = 0;
  std::u32string bloc;
  for (std::size_t i = 0; i < lignes.size(); ++i) {
    double score = 0.0;
    if (!aiguille.empty()) {
      bloc.clear();
      const std::size_t fin = std::min(lignes.size(), i + fenetre);
      for (std::size_t k = i; k < fin; ++k) {
        if (k > i) bloc += U'\n';
        bloc += rognees[k];
      }
      score = ratio(aiguille, bloc);
    }
    if (score > meilleur) {
      meilleur = score;
      indice = i;
    }
  }
  // Two lines of context come first: a best window at index 10 gives indices 8 to 22, numbered 9
  // to 23.
  const std::size_t premiere = indice >= 2 ? indice - 2 : 0;
  const std::size_t fin = std::min(lignes.size(), premiere + 15);
  return _numeroter(lignes, premiere, fin, static_cast<std::int64_t>(premiere) + 1);
}

}  // namespace velmora::texte_fichier
