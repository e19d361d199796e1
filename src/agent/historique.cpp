// Historique : liste d'entrées avec tailles tenues à jour.
#include "agent/historique.hpp"

#include <algorithm>
#include <atomic>

#include "socle/json.hpp"

namespace velmora {

using Json = json::Valeur;

namespace {
// Prochaine identité d'entrée, commune à tous les historiques.
std::uint64_t nouvelle_identite() {
  // Relaxed ordering is enough because only uniqueness matters: fetch_add hands each caller a
  // distinct value, even when several histories grow on different threads. Counting starts at 1.
  static std::atomic<std::uint64_t> prochaine{1};
  return prochaine.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

Historique::Historique(Json liste) { *this = std::move(liste); }

Json Historique::copie() const {
  std::lock_guard verrou(_verrou);
  return _liste;
}

// Rebuilds the list and its parallel vectors together, but _prochain keeps counting. Ids therefore
// still increase across a reassignment, and an id noted before it sorts below every new entry.
Historique& Historique::operator=(Json liste) {
  std::lock_guard verrou(_verrou);
  _liste = liste.is_array() ? std::move(liste) : Json::array();
  _tailles.clear();
  _ids.clear();
  _identites.clear();
  _somme = 0;
  for (const auto& e : _liste) {
    std::size_t t = json::taille_dumps(e);
    _tailles.push_back(t);
    _ids.push_back(_prochain++);
    _identites.push_back(nouvelle_identite());
    _somme += t;
  }
  return *this;
}

void Historique::push_back(Json entree) {
  std::lock_guard verrou(_verrou);
  std::size_t t = json::taille_dumps(entree);
  _liste.push_back(std::move(entree));
  _tailles.push_back(t);
  _ids.push_back(_prochain++);
  _identites.push_back(nouvelle_identite());
  _somme += t;
}

// The entry keeps its id but gets a fresh identity, so text cached under the old one no longer
// matches. The caller must ensure i < size(), since nothing checks it here.
void Historique::remplacer(std::size_t i, Json entree) {
  std::lock_guard verrou(_verrou);
  std::size_t t = json::taille_dumps(entree);
  _somme = _somme - _tailles[i] + t;
  _tailles[i] = t;
  _identites[i] = nouvelle_identite();
  _liste[i] = std::move(entree);
}

void Historique::tronquer(std::size_t n) {
  std::lock_guard verrou(_verrou);
  // size() takes no lock, so it can be called while the non-recursive _verrou is held.
  if (n >= size()) return;
  for (std::size_t i = n; i < size(); ++i) _somme -= _tailles[i];
  _liste.erase(_liste.begin() + static_cast<std::ptrdiff_t>(n), _liste.end());
  _tailles.resize(n);
  _ids.resize(n);
  _identites.resize(n);
}

void Historique::effacer(std::size_t i) {
  std::lock_guard verrou(_verrou);
  if (i >= size()) return;
  _somme -= _tailles[i];
  _liste.erase(_liste.begin() + static_cast<std::ptrdiff_t>(i));
  _tailles.erase(_tailles.begin() + static_cast<std::ptrdiff_t>(i));
  _ids.erase(_ids.begin() + static_cast<std::ptrdiff_t>(i));
  _identites.erase(_identites.begin() + static_cast<std::ptrdiff_t>(i));
}

void Historique::retenir(const std::vector<bool>& garder) {
  std::lock_guard verrou(_verrou);
  Json liste = Json::array();
  std::vector<std::size_t> tailles;
  std::vector<std::uint64_t> ids, identites;
  std::size_t somme = 0;
  for (std::size_t i = 0; i < size(); ++i) {
    // Entries beyond the end of garder are kept: with four entries and garder = {true, false},
    // entries 0, 2 and 3 remain.
    if (i < garder.size() && !garder[i]) continue;
    liste.push_back(std::move(_liste[i]));
    tailles.push_back(_tailles[i]);
    ids.push_back(_ids[i]);
    identites.push_back(_identites[i]);
    somme += _tailles[i];
  }
  _liste = std::move(liste);
  _tailles = std::move(tailles);
  _ids = std::move(ids);
  _identites = std::move(identites);
  _somme = somme;
}

// Two brackets plus a two-character ", " between neighbours: entries of 10, 20 and 30 give 2 + 60
// + 4 = 66, and an empty list gives 2.
std::size_t Historique::taille() const {
  if (_tailles.empty()) return 2;
  return 2 + _somme + 2 * (_tailles.size() - 1);
}

// The binary search relies on _ids staying sorted, which appending and removing preserve. With ids
// 0, 3, 4, asking for 1 gives index 1 and asking for 5 gives 3, the size.
std::size_t Historique::indice_depuis(std::uint64_t id) const {
  return static_cast<std::size_t>(std::lower_bound(_ids.begin(), _ids.end(), id) - _ids.begin());
}

}  // namespace velmora
