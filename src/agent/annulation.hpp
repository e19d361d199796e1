// L'événement d'annulation d'un agent, partagé avec ses sous-agents. Une annulation vise une requête :
// celle qui tourne, ou celle que le propriétaire a réservée avant de lancer son fil de travail. Une
// requête qui commence n'efface que les annulations des requêtes précédentes, si bien qu'une
// annulation demandée pour elle n'est jamais perdue. Sûr entre fils.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace velmora {

class Annulation {
 public:
  // Réserve la prochaine requête (fil propriétaire, avant de lancer le fil qui appellera `ask`) :
  // une annulation demandée dès lors vise cette requête.
  void reserver();
  // Ouvre la requête qui commence (appelé par `ask` d'un agent principal) : consomme la réservation
  // en attente, sinon ouvre une nouvelle requête. Les annulations antérieures ne la visent pas.
  void ouvrir();
  // Annule la requête la plus récente, ouverte ou réservée (et donc celles d'avant).
  void set();
  // Vrai quand la requête en cours est annulée.
  bool is_set() const;

 private:
  mutable std::mutex _m;
  std::uint64_t _derniere = 0;  // dernière requête réservée ou ouverte
  bool _reservee = false;
  std::atomic<std::uint64_t> _active{0};
  std::atomic<std::int64_t> _annulee{-1};
};

}  // namespace velmora
