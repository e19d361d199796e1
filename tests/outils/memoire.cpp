/*
 * Measures how far resident memory climbs above a starting value, and reacts when it passes a
 * bound. A thread samples it every 5 ms until the destructor raises the end flag under the mutex,
 * wakes it and joins it.
 */
#include "outils/memoire.hpp"

#include <chrono>
#include <fstream>
#include <string>

namespace velmora::test {

namespace {

// Champ de /proc/self/status en octets (« VmRSS », « VmHWM »…).
std::size_t champ_statut(const std::string& nom) {
  std::ifstream f("/proc/self/status");
  std::string ligne;
  while (std::getline(f, ligne))
    if (ligne.rfind(nom + ":", 0) == 0) return std::stoull(ligne.substr(nom.size() + 1)) * 1024;
  return 0;
}

}  // namespace

GardeMemoire::GardeMemoire(std::size_t borne, std::function<void()> depasse) {
  // Writing 5 resets VmHWM to the current resident size; the temporary stream closes here, so this
  // happens before the start value is read.
  std::ofstream("/proc/self/clear_refs") << "5";
  _depart = champ_statut("VmRSS");
  _fil = std::thread([this, borne, depasse = std::move(depasse)] {
    std::unique_lock l(_m);
    while (!_cv.wait_for(l, std::chrono::milliseconds(5), [this] { return _fin; })) {
      if (_depassee.load() || champ_statut("VmRSS") <= _depart + borne) continue;
      _depassee = true;
      if (depasse) depasse();
    }
  });
}

GardeMemoire::~GardeMemoire() {
  {
    std::lock_guard l(_m);
    _fin = true;
  }
  _cv.notify_all();
  _fil.join();
}

std::size_t GardeMemoire::pointe() const {
  const std::size_t hwm = champ_statut("VmHWM");
  // A peak below the start would wrap around in unsigned arithmetic.
  return hwm > _depart ? hwm - _depart : 0;
}

}  // namespace velmora::test
