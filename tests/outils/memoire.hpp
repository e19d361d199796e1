// Mémoire résidente du processus de test pendant une opération : sa pointe au-dessus du départ, et un
// garde qui tarit le flot fautif dès qu'elle passe une borne (un client sans borne ne remplit alors pas
// la machine avant que l'essai échoue).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora::test {

class GardeMemoire {
 public:
  // Remet la pointe du processus à sa mémoire courante, puis veille : au-delà de `borne` octets de plus
  // qu'au départ, `depasse` est appelé une fois (sur le fil du garde).
  GardeMemoire(std::size_t borne, std::function<void()> depasse);
  ~GardeMemoire();
  GardeMemoire(const GardeMemoire&) = delete;
  GardeMemoire& operator=(const GardeMemoire&) = delete;

  // Pointe de la mémoire résidente (VmHWM) au-dessus du départ, en octets.
  std::size_t pointe() const;
  bool depassee() const { return _depassee.load(); }

 private:
  std::size_t _depart = 0;
  std::atomic<bool> _depassee{false};
  std::mutex _m;
  std::condition_variable _cv;
  bool _fin = false;
  std::thread _fil;
};

}  // namespace velmora::test
