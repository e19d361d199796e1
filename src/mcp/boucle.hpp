// Boucle d'événements du client MCP : un fil d'arrière-plan qui exécute les tâches postées, les
// minuteries et les rappels de descripteurs prêts (poll). Tout le travail de protocole y tourne.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace velmora::mcp {

class Boucle : public std::enable_shared_from_this<Boucle> {
 public:
  using Tache = std::function<void()>;
  using Id = std::uint64_t;

  // Crée la boucle et démarre son fil (nommé `nom`) ; attend au plus 5 s qu'il tourne.
  static std::shared_ptr<Boucle> lancer(const std::string& nom = "velmora-mcp");
  ~Boucle();
  Boucle(const Boucle&) = delete;
  Boucle& operator=(const Boucle&) = delete;

  // Depuis n'importe quel fil. Faux (tâche jetée) quand la boucle est arrêtée.
  bool poster(Tache t);
  // Demande l'arrêt après l'étape en cours, attend le fil au plus `attente`, puis tue et attend les
  // groupes d'enfants encore inscrits : SIGTERM et au plus `grace` pour partir quand `grace` n'est pas
  // nul, puis SIGKILL. Les tâches en attente sont abandonnées.
  void arreter(std::chrono::milliseconds attente = std::chrono::seconds(5),
               std::chrono::milliseconds grace = std::chrono::milliseconds(0));
  bool sur_le_fil() const;
  bool arretee() const;

  // --- Sur le fil de la boucle seulement ---
  Id minuterie(std::chrono::milliseconds delai, Tache t);
  void annuler_minuterie(Id id);
  // Surveille `fd` pour `evenements` (POLLIN, POLLOUT) ; `f` reçoit les événements revenus.
  void surveiller(int fd, short evenements, std::function<void(short)> f);
  void oublier(int fd);

  // --- Depuis n'importe quel fil ---
  // Enfants tenus par la boucle : ceux qui restent à l'arrêt sont tués avec leur groupe.
  void inscrire_enfant(pid_t pid);
  void retirer_enfant(pid_t pid);

 private:
  Boucle() = default;
  void _tourner();
  void _nettoyer_enfants(std::chrono::milliseconds grace);

  struct Surveillance {
    short evenements = 0;
    std::uint64_t generation = 0;
    std::shared_ptr<std::function<void(short)>> f;
  };

  mutable std::mutex _m;
  std::condition_variable _cv;
  std::vector<Tache> _file;
  bool _arret_demande = false;
  bool _arretee = false;
  bool _fini = false;
  bool _pret = false;
  std::set<pid_t> _enfants;
  int _reveil[2] = {-1, -1};
  std::thread::id _fil;

  // Fil de la boucle seulement.
  std::multimap<std::chrono::steady_clock::time_point, std::pair<Id, Tache>> _minuteries;
  std::map<Id, std::chrono::steady_clock::time_point> _echeances;
  Id _prochain_id = 1;
  std::map<int, Surveillance> _surveillances;
  std::uint64_t _generation = 0;
};

}  // namespace velmora::mcp
