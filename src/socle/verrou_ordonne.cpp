#include "socle/verrou_ordonne.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmora::verrous {

#ifndef NDEBUG
namespace {

// Les verrous tenus par ce fil, dans l'ordre de leur prise. Au-delà de la capacité, la vérification
// se tait (aucun chemin n'en tient autant).
constexpr int CAPACITE = 16;
struct Tenus {
  const VerrouOrdonne* pile[CAPACITE] = {};
  int n = 0;
};
thread_local Tenus t_tenus;

// Arrête le programme quand `v` ne peut être pris sous les verrous que ce fil tient déjà.
void verifier(const VerrouOrdonne& v) noexcept {
  for (int i = 0; i < t_tenus.n && i < CAPACITE; ++i) {
    const VerrouOrdonne* tenu = t_tenus.pile[i];
    if (tenu != nullptr && static_cast<int>(tenu->rang()) >= static_cast<int>(v.rang())) {
      std::fprintf(stderr, "velmora : verrou « %s » pris en tenant « %s » : ordre des verrous enfreint\n",
                   v.nom(), tenu->nom());
      std::abort();
    }
  }
}

void noter_prise(const VerrouOrdonne& v) noexcept {
  if (t_tenus.n < CAPACITE) t_tenus.pile[t_tenus.n] = &v;
  ++t_tenus.n;
}

void noter_rendu(const VerrouOrdonne& v) noexcept {
  // Un verrou peut être rendu dans un autre ordre que celui de sa prise.
  const int n = t_tenus.n < CAPACITE ? t_tenus.n : CAPACITE;
  for (int i = n - 1; i >= 0; --i)
    if (t_tenus.pile[i] == &v) {
      for (int j = i; j + 1 < n; ++j) t_tenus.pile[j] = t_tenus.pile[j + 1];
      t_tenus.pile[n - 1] = nullptr;
      break;
    }
  if (t_tenus.n > 0) --t_tenus.n;
}

}  // namespace

void VerrouOrdonne::lock() {
  verifier(*this);
  _m.lock();
  noter_prise(*this);
}

bool VerrouOrdonne::try_lock() {
  // Une prise qui n'attend pas ne peut bloquer personne : elle n'est pas vérifiée, seulement notée.
  if (!_m.try_lock()) return false;
  noter_prise(*this);
  return true;
}

void VerrouOrdonne::unlock() {
  noter_rendu(*this);
  _m.unlock();
}

int tenus_par_ce_fil() noexcept { return t_tenus.n; }

#else

void VerrouOrdonne::lock() { _m.lock(); }
bool VerrouOrdonne::try_lock() { return _m.try_lock(); }
void VerrouOrdonne::unlock() { _m.unlock(); }
int tenus_par_ce_fil() noexcept { return 0; }

#endif

}  // namespace velmora::verrous
