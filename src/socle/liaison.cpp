/*
 * Opens each list of library names once and looks functions up in the result; the handles live in
 * a process-wide map behind a mutex.
 */
#include "socle/liaison.hpp"

#include <map>
#include <mutex>
#include <string>

#include <dlfcn.h>

namespace velmora::liaison {

void* symbole(const char* const* noms, const char* nom) {
  // Never deleted, so relays called while static destructors run at exit still find a live mutex
  // and map.
  static std::mutex& m = *new std::mutex;
  static std::map<const char* const*, void*>& ouvertes = *new std::map<const char* const*, void*>;
  void* poignee = nullptr;
  {
    std::lock_guard l(m);
    auto it = ouvertes.find(noms);
    if (it != ouvertes.end()) {
      poignee = it->second;
    } else {
      std::string essais;
      for (const char* const* n = noms; *n != nullptr && poignee == nullptr; ++n) {
        poignee = ::dlopen(*n, RTLD_NOW | RTLD_LOCAL);
        if (poignee == nullptr) {
          const char* e = ::dlerror();
          essais += std::string(essais.empty() ? "" : " ; ") + (e != nullptr ? e : *n);
        }
      }
      // Thrown before the map is filled, so a failure is not remembered and the next call tries
      // the names again.
      if (poignee == nullptr) throw BibliothequeIndisponible("bibliothèque du système indisponible : " + essais);
      ouvertes.emplace(noms, poignee);
    }
  }
  void* s = ::dlsym(poignee, nom);
  if (s == nullptr) throw BibliothequeIndisponible(std::string("fonction absente de la bibliothèque du système : ") + nom);
  return s;
}

}  // namespace velmora::liaison
