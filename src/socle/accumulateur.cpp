#include "socle/accumulateur.hpp"

#include <algorithm>

namespace velmora {

namespace {

// Capacité minimale d'un morceau neuf.
constexpr std::size_t MORCEAU_MIN = 256;

}  // namespace

bool Accumulateur::ajouter(std::string_view octets) {
  if (_borne && octets.size() > _borne - _taille) return false;
  while (!octets.empty()) {
    if (_morceaux.empty() || _morceaux.back().size() == _morceaux.back().capacity()) {
      // Le morceau neuf vaut ce qui est déjà gardé (le tout double tant qu'il est petit) sans passer
      // `MORCEAU_MAX` : la place libre reste petite devant ce qui est reçu. Jamais au-delà de la borne.
      std::size_t capacite = std::clamp(std::max(octets.size(), _taille), MORCEAU_MIN, MORCEAU_MAX);
      if (_borne) capacite = std::min(capacite, _borne - _taille);
      std::string m;
      m.reserve(capacite);
      _morceaux.push_back(std::move(m));
    }
    std::string& m = _morceaux.back();
    const std::size_t n = std::min(octets.size(), m.capacity() - m.size());
    m.append(octets.substr(0, n));
    octets.remove_prefix(n);
    _taille += n;
  }
  return true;
}

std::size_t Accumulateur::capacite() const {
  std::size_t c = 0;
  for (const auto& m : _morceaux) c += m.capacity();
  return c;
}

std::string Accumulateur::prendre() {
  std::string r;
  if (_morceaux.size() == 1) {
    r = std::move(_morceaux.front());
  } else if (!_morceaux.empty()) {
    r.reserve(_taille);
    for (auto& m : _morceaux) {
      r += m;
      std::string().swap(m);
    }
  }
  vider();
  return r;
}

void Accumulateur::vider() {
  _morceaux.clear();
  _taille = 0;
}

}  // namespace velmora
