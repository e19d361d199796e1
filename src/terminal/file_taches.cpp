#include "terminal/file_taches.hpp"

#include <utility>

namespace velmora::terminal {

bool FileTaches::poster(Tache tache) {
  {
    std::lock_guard v(_verrou);
    if (_fermee.load()) return false;
    _taches.push_back(std::move(tache));
    // Sous le verrou : une fois `fermer()` revenu, plus personne ne touche au réveil.
    if (_reveil) _reveil->signaler();
  }
  return true;
}

bool FileTaches::invalider() {
  {
    std::lock_guard v(_verrou);
    if (_fermee.load()) return false;
    _invalide.store(true);
    if (_reveil) _reveil->signaler();
  }
  return true;
}

std::size_t FileTaches::executer() {
  std::size_t n;
  {
    std::lock_guard v(_verrou);
    n = _taches.size();
  }
  std::size_t faites = 0;
  for (; faites < n; ++faites) {
    Tache t;
    {
      std::lock_guard v(_verrou);
      if (_taches.empty()) break;
      t = std::move(_taches.front());
      _taches.pop_front();
    }
    if (t) t();
  }
  return faites;
}

bool FileTaches::vide() const {
  std::lock_guard v(_verrou);
  return _taches.empty();
}

void FileTaches::fermer() {
  std::deque<Tache> jetees;
  {
    std::lock_guard v(_verrou);
    _fermee.store(true);
    jetees.swap(_taches);
    _invalide.store(false);
  }
  // Les tâches jetées sont détruites hors du verrou (leur destruction peut poster à son tour).
}

void FileTaches::ouvrir() {
  std::lock_guard v(_verrou);
  _taches.clear();
  _invalide.store(false);
  _fermee.store(false);
}

}  // namespace velmora::terminal
