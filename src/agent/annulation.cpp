// Événement d'annulation par requête.
#include "agent/annulation.hpp"

namespace velmora {

void Annulation::reserver() {
  std::lock_guard l(_m);
  if (_reservee) return;
  ++_derniere;
  _reservee = true;
}

void Annulation::ouvrir() {
  std::lock_guard l(_m);
  if (_reservee) _reservee = false;
  else ++_derniere;
  _active.store(_derniere);
}

void Annulation::set() {
  std::lock_guard l(_m);
  _annulee.store(static_cast<std::int64_t>(_derniere));
}

bool Annulation::is_set() const {
  // The starting values, -1 against 0, mean not cancelled. With request 3 active, a set() made
  // while _derniere was 2 gives 2 >= 3, false; one made at 3 or 4 cancels it.
  return _annulee.load() >= static_cast<std::int64_t>(_active.load());
}

}  // namespace velmora
