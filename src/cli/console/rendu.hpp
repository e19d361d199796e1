// Boîte de réponse : la réponse du modèle mise en rangées encadrées, avec son Markdown léger
// (titres, règles, citations, listes, blocs de code, gras, italique, code en ligne, liens).
// Les fonctions rendent des textes déjà peints ; elles n'écrivent rien, ne gardent aucun état et
// peuvent tourner sur n'importe quel fil.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/console/couleurs.hpp"

namespace velmora::console {

// Un bloc de code parmi les rangées : rangée de l'étiquette « copier », dernière rangée de sa
// dernière ligne de code (incluse), et source brute (tabulations gardées, lignes jointes par "\n").
struct BlocCode {
  std::size_t premiere = 0;
  std::size_t derniere = 0;
  std::string source;
  bool operator==(const BlocCode&) const = default;
};

// Rangées d'une boîte, une par ligne de terminal (sans fin de ligne), mises bout à bout dans un
// seul tampon avec la fin de chacune : une réponse entière tient en deux allocations au lieu d'une
// par rangée, ce qui garde les longues réponses rapides à construire, à parcourir et à libérer.
// Chaque rangée se lit comme une vue, valide tant que l'objet vit et ne reçoit pas d'autre rangée.
class Rangees {
 public:
  // Parcours des rangées, chacune rendue comme une vue.
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    iterator() = default;
    iterator(const Rangees* r, std::size_t i) : _r(r), _i(i) {}
    std::string_view operator*() const { return (*_r)[_i]; }
    iterator& operator++() {
      ++_i;
      return *this;
    }
    iterator operator++(int) {
      iterator avant = *this;
      ++_i;
      return avant;
    }
    bool operator==(const iterator& o) const { return _i == o._i; }

   private:
    const Rangees* _r = nullptr;
    std::size_t _i = 0;
  };
  using const_iterator = iterator;
  using value_type = std::string_view;

  std::size_t size() const { return _fins.size(); }
  bool empty() const { return _fins.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t debut = i == 0 ? 0 : _fins[i - 1];
    return std::string_view(_texte).substr(debut, _fins[i] - debut);
  }
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size() - 1]; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

  // Ajoute une rangée entière.
  void push_back(std::string_view rangee) {
    _texte.append(rangee);
    _fins.push_back(_texte.size());
  }
  // Construction en place : la rangée suivante s'écrit à la fin de `tampon()`, puis `clore()` la
  // termine. Rien d'autre ne doit toucher au tampon.
  std::string& tampon() { return _texte; }
  void clore() { _fins.push_back(_texte.size()); }
  // Prévoit la place de `rangees` rangées de `octets` octets en tout.
  void reserve(std::size_t rangees, std::size_t octets) {
    _fins.reserve(rangees);
    _texte.reserve(octets);
  }

  // Copie des rangées, une chaîne chacune.
  std::vector<std::string> chaines() const;

  bool operator==(const Rangees&) const = default;
  friend bool operator==(const Rangees& a, const std::vector<std::string>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::string _texte;
  std::vector<std::size_t> _fins;
};

// Rangées d'une boîte et ses blocs de code.
struct RenduReponse {
  Rangees lignes;
  std::vector<BlocCode> blocs;
};

// Met la réponse du modèle dans une boîte, le Markdown utile stylé ; rend des rangées prêtes à
// imprimer, déjà peintes quand le terminal le permet.
std::vector<std::string> lignes_reponse(std::string_view texte);

// Comme `lignes_reponse`, avec la position et la source de chaque bloc de code.
RenduReponse rendre_reponse(std::string_view texte);

// Sépare le corps et la signature finale : (corps, « C'est fait. » ou texte vide).
std::pair<std::string, std::string> _separer_signature(std::string_view texte);

// Corps de la réponse en rangées encadrées ; indices des blocs comptés depuis la première rangée.
// Le texte venu du modèle est rendu sûr : ses caractères de contrôle deviennent visibles.
RenduReponse _rendre_corps(std::string_view corps, int inner);

// --- Cadre ----------------------------------------------------------------

// Largeur utile entre les barres verticales : max(40, min(colonnes − 4, 88)), les colonnes venant
// de COLUMNS (entier > 0), sinon du terminal de la sortie standard, sinon 100.
int _largeur_interne();
// Largeur visible : nombre de caractères une fois les séquences SGR retirées.
std::size_t _visible(std::string_view texte);
std::string _haut(int inner);
std::string _bas(int inner);
// Une rangée du corps : barre, marge, contenu, remplissage, barre. Rien n'est coupé.
std::string _cadre(std::string_view contenu, int inner);
// La signature peinte, alignée sur le coin droit de la boîte.
std::string _signature_alignee(std::string_view texte, int inner);

// --- Blocs de code et listes ---------------------------------------------

// (ligne de clôture ?, langage) : une clôture commence, blancs retirés, par trois accents graves.
std::pair<bool, std::string> _fence(std::string_view ligne);
// Rangées encadrées d'une ligne de code, sur le fond de code ; au moins une.
std::vector<std::string> _cadre_code(std::string_view ligne, int inner);
// Rangées encadrées d'un élément de liste, puce colorée et retrait suspendu ; au moins une.
std::vector<std::string> _liste(std::string_view indent, std::string_view marque,
                                std::string_view contenu, int inner);

// --- Styles en ligne et pliage -------------------------------------------

// Gras, italique, code en ligne et liens, sans balises visibles.
std::string _inline(std::string_view ligne, std::string_view base = Colors::INK,
                    std::string_view extra = {});
// Plie une ligne à `largeur` points de code (jamais moins de 8) ; ne coupe jamais un mot ; ne
// retire ni n'ajoute rien. Jamais vide.
std::vector<std::string> _plier(std::string_view texte, int largeur);

}  // namespace velmora::console
