// Historique : liste d'entrées avec tailles tenues à jour.
#include "agent/historique.hpp"

#include <algorithm>

#include "socle/json.hpp"

namespace velmora {

using Json = nlohmann::ordered_json;

Historique::Historique(Json liste) { *this = std::move(liste); }

Json Historique::copie() const {
  std::lock_guard verrou(_verrou);
  return _liste;
}

Historique& Historique::operator=(Json liste) {
  std::lock_guard verrou(_verrou);
  _liste = liste.is_array() ? std::move(liste) : Json::array();
  _tailles.clear();
  _ids.clear();
  _somme = 0;
  for (const auto& e : _liste) {
    std::size_t t = json::taille_dumps(e);
    _tailles.push_back(t);
    _ids.push_back(_prochain++);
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
  _somme += t;
}

void Historique::remplacer(std::size_t i, Json entree) {
  std::lock_guard verrou(_verrou);
  std::size_t t = json::taille_dumps(entree);
  _somme = _somme - _tailles[i] + t;
  _tailles[i] = t;
  _liste[i] = std::move(entree);
}

void Historique::tronquer(std::size_t n) {
  std::lock_guard verrou(_verrou);
  if (n >= size()) return;
  for (std::size_t i = n; i < size(); ++i) _somme -= _tailles[i];
  _liste.erase(_liste.begin() + static_cast<std::ptrdiff_t>(n), _liste.end());
  _tailles.resize(n);
  _ids.resize(n);
}

void Historique::effacer(std::size_t i) {
  std::lock_guard verrou(_verrou);
  if (i >= size()) return;
  _somme -= _tailles[i];
  _liste.erase(_liste.begin() + static_cast<std::ptrdiff_t>(i));
  _tailles.erase(_tailles.begin() + static_cast<std::ptrdiff_t>(i));
  _ids.erase(_ids.begin() + static_cast<std::ptrdiff_t>(i));
}

void Historique::retenir(const std::vector<bool>& garder) {
  std::lock_guard verrou(_verrou);
  Json liste = Json::array();
  std::vector<std::size_t> tailles;
  std::vector<std::uint64_t> ids;
  std::size_t somme = 0;
  for (std::size_t i = 0; i < size(); ++i) {
    if (i < garder.size() && !garder[i]) continue;
    liste.push_back(std::move(_liste[i]));
    tailles.push_back(_tailles[i]);
    ids.push_back(_ids[i]);
    somme += _tailles[i];
  }
  _liste = std::move(liste);
  _tailles = std::move(tailles);
  _ids = std::move(ids);
  _somme = somme;
}

std::size_t Historique::taille() const {
  if (_tailles.empty()) return 2;
  return 2 + _somme + 2 * (_tailles.size() - 1);
}

std::size_t Historique::indice_depuis(std::uint64_t id) const {
  return static_cast<std::size_t>(std::lower_bound(_ids.begin(), _ids.end(), id) - _ids.begin());
}

}  // namespace velmora
