/*
 * Walks past lines without altering the stored entries: edits made on the way go to a parallel
 * array one slot longer, and both methods that change the entries drop it first, so indices stay
 * matched.
 */
#include "terminal/historique.hpp"

#include "socle/texte.hpp"

namespace velmora::terminal {

void Historique::ajouter(const std::string& ligne) {
  arreter();
  if (texte::est_blanc_seul(ligne)) return;
  if (!_entrees.empty() && _entrees.back() == ligne) return;
  _entrees.push_back(ligne);
}

void Historique::arreter() {
  _travail.clear();
  _position = -1;
}

std::optional<std::string> Historique::precedente(const std::string& actuel) {
  if (_entrees.empty()) return std::nullopt;
  if (_position < 0) {
    // With two entries this makes three empty slots and starts at index 2, the draft's; the first
    // step back shows entry 1.
    _travail.assign(_entrees.size() + 1, std::nullopt);
    _position = static_cast<int>(_entrees.size());
  }
  if (_position == 0) return std::nullopt;
  _travail[static_cast<std::size_t>(_position)] = actuel;
  --_position;
  // A slot is filled only when its line is left, so an empty one falls back to the stored entry.
  const auto& t = _travail[static_cast<std::size_t>(_position)];
  return t ? *t : _entrees[static_cast<std::size_t>(_position)];
}

std::optional<std::string> Historique::suivante(const std::string& actuel) {
  if (_position < 0 || _position >= static_cast<int>(_entrees.size())) return std::nullopt;
  _travail[static_cast<std::size_t>(_position)] = actuel;
  ++_position;
  const auto& t = _travail[static_cast<std::size_t>(_position)];
  if (_position == static_cast<int>(_entrees.size())) {
    // Copied before arreter() clears _travail, which would leave t dangling.
    std::string brouillon = t ? *t : std::string();
    arreter();
    return brouillon;
  }
  return t ? *t : _entrees[static_cast<std::size_t>(_position)];
}

void Historique::remplacer_derniere(const std::string& ligne) {
  arreter();
  // Unlike ajouter, this applies no blank or duplicate filter.
  if (!_entrees.empty()) _entrees.back() = ligne;
}

}  // namespace velmora::terminal
