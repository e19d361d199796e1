// File des tâches de la boucle : des fonctions postées depuis n'importe quel fil, exécutées sur le
// fil de la boucle, et les demandes de nouveau dessin. Une fois fermée, la file refuse tout et le dit.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "socle/verrou_ordonne.hpp"
#include "terminal/reveil.hpp"

namespace velmora::terminal {

class FileTaches {
 public:
  using Tache = std::function<void()>;

  // `reveil` : réveillé à chaque tâche ou demande de dessin ; il doit vivre tant que la file est
  // ouverte (une fois `fermer()` revenu, la file n'y touche plus).
  explicit FileTaches(const Reveil* reveil = nullptr) : _reveil(reveil) {}
  FileTaches(const FileTaches&) = delete;
  FileTaches& operator=(const FileTaches&) = delete;

  // Ajoute une tâche et réveille la boucle. Sûr depuis n'importe quel fil (pas depuis un gestionnaire
  // de signal). Sortie : faux, sans rien garder, si la file est fermée.
  bool poster(Tache tache);
  // Demande un nouveau dessin ; plusieurs demandes avant le dessin n'en font qu'un.
  // Sortie : faux si la file est fermée.
  bool invalider();

  // Sur le fil de la boucle : exécute, dans l'ordre, les tâches présentes à l'appel (celles qu'elles
  // postent attendent le tour suivant). Une exception d'une tâche sort d'ici ; les suivantes restent.
  // Sortie : le nombre de tâches exécutées.
  std::size_t executer();
  // Vrai (une fois) si un dessin a été demandé depuis le dernier appel.
  bool prendre_invalidation() noexcept { return _invalide.exchange(false); }
  bool vide() const;

  // Ferme la file : les tâches en attente sont jetées, les appels suivants rendent faux.
  void fermer();
  // Rouvre la file (nouvelle exécution de la boucle), vide.
  void ouvrir();

 private:
  const Reveil* _reveil;
  mutable verrous::VerrouOrdonne _verrou{verrous::Rang::FILE_TACHES, "FileTaches::_verrou"};
  std::deque<Tache> _taches;
  std::atomic<bool> _fermee{false};
  std::atomic<bool> _invalide{false};
};

}  // namespace velmora::terminal
