// Verrous rangés : chaque verrou du chemin vers le terminal a un rang, et un fil qui en tient un ne
// prend qu'un verrou de rang plus grand. L'ordre est ainsi le même pour tous les fils, ce qui exclut
// tout interblocage entre eux. Dans une construction de mise au point (sans NDEBUG), chaque prise est
// vérifiée : une prise hors de l'ordre arrête le programme en nommant les deux verrous.
#pragma once

#include <mutex>

namespace velmora::verrous {

// Les rangs, du plus extérieur au plus intérieur (l'ordre et ce qui est pris sous quoi : voir
// ARCHITECTURE.md, « Fils »).
enum class Rang : int {
  QUESTION = 10,        // une seule question de confirmation au terminal à la fois (`verrou_terminal`)
  LIGNES_D_AVANCE = 20, // lignes tapées d'avance et ligne commencée du prompt simple
  RENDEZ_VOUS = 30,     // questions remises à la surveillance du clavier
  LIGNES = 40,          // écriture d'une ligne au terminal (`PRINT_LOCK`)
  AU_DESSUS = 50,       // sortie installée par la ligne en cours de frappe (`verrou_au_dessus`)
  GARDEES = 60,         // lignes gardées pour la ligne en cours de frappe (`LignesRetenues`, palette)
  FILE_TACHES = 70,     // file des tâches d'une application du terminal
};

// Un mutex avec son rang ; s'utilise comme std::mutex (lock_guard, unique_lock ; avec une variable de
// condition : std::condition_variable_any).
class VerrouOrdonne {
 public:
  constexpr VerrouOrdonne(Rang rang, const char* nom) noexcept : _rang(rang), _nom(nom) {}
  VerrouOrdonne(const VerrouOrdonne&) = delete;
  VerrouOrdonne& operator=(const VerrouOrdonne&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  Rang rang() const noexcept { return _rang; }
  const char* nom() const noexcept { return _nom; }

 private:
  std::mutex _m;
  Rang _rang;
  const char* _nom;
};

// Nombre de verrous rangés que tient le fil appelant (0 sans vérification, construction finale).
int tenus_par_ce_fil() noexcept;

}  // namespace velmora::verrous
