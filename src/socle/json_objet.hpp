// Objet JSON : membres dans l'ordre d'insertion, trouvés par une table de hachage dès qu'ils sont
// nombreux, pour qu'un objet se lise et se remplisse en temps linéaire en son nombre de clés.
// Sert de type d'objet à `nlohmann::basic_json` (voir `json::Valeur`).
#pragma once

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace velmora::json {

namespace detail_objet {

// Hachage des clés, semé au hasard une fois par processus : des clés choisies par un pair ne peuvent pas
// viser une même case de la table (ce qui rendrait chaque recherche linéaire).
inline std::uint64_t graine() {
  static const std::uint64_t g = [] {
    std::random_device r;
    return (static_cast<std::uint64_t>(r()) << 32) ^ r() ^ 0x9e3779b97f4a7c15ULL;
  }();
  return g;
}

inline std::uint64_t melanger(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}

inline std::uint64_t hacher(std::string_view s) {
  constexpr std::uint64_t K1 = 0xa0761d6478bd642fULL, K2 = 0xe7037ed1a0b428dbULL, K3 = 0x8ebc6af09c88c6e3ULL;
  std::uint64_t h = graine() ^ (s.size() * K1);
  const char* p = s.data();
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = melanger(h ^ w, K2);
  }
  std::uint64_t w = 0;
  if (n) std::memcpy(&w, p, n);
  h = melanger(h ^ w ^ K3, K2);
  return melanger(h, K1);
}

}  // namespace detail_objet

// Les paramètres de modèle sont ceux que `nlohmann::basic_json` donne à son type d'objet ; le
// comparateur et l'allocateur de paires à clé constante n'y servent pas (les membres sont des paires
// modifiables, pour être déplacés sans copie).
template <class Cle, class T, class IgnoreLess = std::less<>,
          class Allocateur = std::allocator<std::pair<const Cle, T>>>
class Objet {
 public:
  using key_type = Cle;
  using mapped_type = T;
  using value_type = std::pair<Cle, T>;
  using key_compare = std::equal_to<>;
  using allocator_type =
      typename std::allocator_traits<Allocateur>::template rebind_alloc<value_type>;
  using Membres = std::vector<value_type, allocator_type>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;
  using iterator = typename Membres::iterator;
  using const_iterator = typename Membres::const_iterator;

  // Une clé cherchée : tout ce qui se lit comme un texte.
  template <class K>
  static constexpr bool EST_CLE = std::is_convertible_v<const K&, std::string_view>;

  Objet() = default;
  explicit Objet(const allocator_type& a) : _membres(a) {}
  template <class It>
  Objet(It premier, It dernier, const allocator_type& a = allocator_type()) : _membres(a) {
    insert(premier, dernier);
  }
  Objet(std::initializer_list<value_type> l, const allocator_type& a = allocator_type()) : _membres(a) {
    insert(l.begin(), l.end());
  }

  iterator begin() noexcept { return _membres.begin(); }
  iterator end() noexcept { return _membres.end(); }
  const_iterator begin() const noexcept { return _membres.begin(); }
  const_iterator end() const noexcept { return _membres.end(); }
  const_iterator cbegin() const noexcept { return _membres.cbegin(); }
  const_iterator cend() const noexcept { return _membres.cend(); }

  bool empty() const noexcept { return _membres.empty(); }
  size_type size() const noexcept { return _membres.size(); }
  size_type max_size() const noexcept { return std::min<size_type>(_membres.max_size(), _VIDE - 1); }

  void clear() noexcept {
    _membres.clear();
    _table.clear();
  }

  template <class K>
    requires EST_CLE<K>
  iterator find(const K& cle) {
    return begin() + static_cast<difference_type>(_position(std::string_view(cle)));
  }
  template <class K>
    requires EST_CLE<K>
  const_iterator find(const K& cle) const {
    return begin() + static_cast<difference_type>(_position(std::string_view(cle)));
  }
  template <class K>
    requires EST_CLE<K>
  size_type count(const K& cle) const {
    return _position(std::string_view(cle)) == size() ? 0 : 1;
  }
  template <class K>
    requires EST_CLE<K>
  bool contains(const K& cle) const {
    return count(cle) != 0;
  }

  template <class K>
    requires EST_CLE<K>
  T& at(const K& cle) {
    auto it = find(cle);
    if (it == end()) throw std::out_of_range("clé absente");
    return it->second;
  }
  template <class K>
    requires EST_CLE<K>
  const T& at(const K& cle) const {
    auto it = find(cle);
    if (it == end()) throw std::out_of_range("clé absente");
    return it->second;
  }

  template <class K>
    requires EST_CLE<K>
  T& operator[](K&& cle) {
    return emplace(std::forward<K>(cle)).first->second;
  }

  // Ajoute le membre `cle` (valeur faite de `args`) à la fin s'il manque ; sinon n'y touche pas.
  template <class K, class... Args>
    requires EST_CLE<K>
  std::pair<iterator, bool> emplace(K&& cle, Args&&... args) {
    const std::string_view vue(cle);
    const std::uint64_t h = _table.empty() ? 0 : detail_objet::hacher(vue);
    if (const size_type p = _table.empty() ? _chercher_lineaire(vue) : _chercher(vue, h); p != size())
      return {begin() + static_cast<difference_type>(p), false};
    if (size() >= max_size()) throw std::length_error("objet JSON trop grand");
    _membres.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(cle)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    if (!_table.empty())
      _placer(h, size() - 1);
    else if (size() > SEUIL_TABLE)
      _refaire_table();
    return {end() - 1, true};
  }

  std::pair<iterator, bool> insert(const value_type& m) { return emplace(m.first, m.second); }
  std::pair<iterator, bool> insert(value_type&& m) { return emplace(std::move(m.first), std::move(m.second)); }
  template <class It>
  void insert(It premier, It dernier) {
    for (; premier != dernier; ++premier) emplace(premier->first, premier->second);
  }

  // Les effacements gardent l'ordre des membres restants (linéaires en la taille de l'objet).
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator premier, const_iterator dernier) {
    const auto debut = static_cast<size_type>(premier - cbegin());
    const auto nombre = static_cast<size_type>(dernier - premier);
    auto it = _membres.erase(premier, dernier);
    if (nombre && !_table.empty()) _decaler_table(debut, nombre);
    return it;
  }
  template <class K>
    requires EST_CLE<K>
  size_type erase(const K& cle) {
    auto it = find(cle);
    if (it == end()) return 0;
    erase(it);
    return 1;
  }

  void swap(Objet& autre) noexcept {
    _membres.swap(autre._membres);
    _table.swap(autre._table);
  }

  // Deux objets sont égaux quand ils ont les mêmes membres dans le même ordre.
  friend bool operator==(const Objet& a, const Objet& b) { return a._membres == b._membres; }
  friend auto operator<=>(const Objet& a, const Objet& b) { return a._membres <=> b._membres; }

  // Au-delà de ce nombre de membres, les recherches passent par la table.
  static constexpr size_type SEUIL_TABLE = 8;

 private:
  // Case de la table : 32 bits de l'empreinte de la clé, puis position du membre ; `_VIDE` : libre.
  static constexpr std::uint32_t _VIDE = std::numeric_limits<std::uint32_t>::max();
  static std::uint64_t _case(std::uint64_t h, size_type p) { return (h << 32) | static_cast<std::uint32_t>(p); }
  static std::uint32_t _position_case(std::uint64_t c) { return static_cast<std::uint32_t>(c); }
  static std::uint32_t _empreinte_case(std::uint64_t c) { return static_cast<std::uint32_t>(c >> 32); }
  static bool _libre(std::uint64_t c) { return _position_case(c) == _VIDE; }

  size_type _chercher_lineaire(std::string_view cle) const {
    for (size_type i = 0; i < _membres.size(); ++i)
      if (std::string_view(_membres[i].first) == cle) return i;
    return size();
  }

  // Position du membre `cle` (d'empreinte `h`), ou `size()`.
  size_type _chercher(std::string_view cle, std::uint64_t h) const {
    const size_type masque = _table.size() - 1;
    const auto e = static_cast<std::uint32_t>(h);
    for (size_type i = static_cast<size_type>(h) & masque;; i = (i + 1) & masque) {
      const std::uint64_t c = _table[i];
      if (_libre(c)) return size();
      if (_empreinte_case(c) == e && std::string_view(_membres[_position_case(c)].first) == cle)
        return _position_case(c);
    }
  }

  size_type _position(std::string_view cle) const {
    return _table.empty() ? _chercher_lineaire(cle) : _chercher(cle, detail_objet::hacher(cle));
  }

  // Range la position `p` (empreinte `h`) ; agrandit la table pour qu'elle reste au plus à moitié pleine.
  void _placer(std::uint64_t h, size_type p) {
    if (2 * size() > _table.size()) {
      _refaire_table();
      return;
    }
    _ranger(_table, h, p);
  }

  static void _ranger(std::vector<std::uint64_t>& table, std::uint64_t h, size_type p) {
    const size_type masque = table.size() - 1;
    size_type i = static_cast<size_type>(static_cast<std::uint32_t>(h)) & masque;
    while (!_libre(table[i])) i = (i + 1) & masque;
    table[i] = _case(static_cast<std::uint32_t>(h), p);
  }

  void _refaire_table() {
    size_type cases = 16;
    while (cases < 2 * size()) cases *= 2;
    std::vector<std::uint64_t> table(cases, _case(0, _VIDE));
    for (size_type p = 0; p < size(); ++p) _ranger(table, detail_objet::hacher(_membres[p].first), p);
    _table = std::move(table);
  }

  // Après l'effacement de `nombre` membres à partir de `debut` : la table est refaite des cases
  // restantes (empreintes gardées, positions suivantes décalées), sans rehacher les clés.
  void _decaler_table(size_type debut, size_type nombre) {
    std::vector<std::uint64_t> table(_table.size(), _case(0, _VIDE));
    for (const std::uint64_t c : _table) {
      if (_libre(c)) continue;
      size_type p = _position_case(c);
      if (p >= debut && p < debut + nombre) continue;
      if (p >= debut + nombre) p -= nombre;
      _ranger(table, _empreinte_case(c), p);
    }
    _table = std::move(table);
  }

  Membres _membres;
  std::vector<std::uint64_t> _table;  // vide tant que l'objet a au plus `SEUIL_TABLE` membres
};

}  // namespace velmora::json
