// Rappels de l'agent mis en file pendant une requête du mode ligne : le fil de travail (et les fils des
// sous-agents) déposent les événements d'outil et de statut ; le fil qui tient le terminal les rejoue,
// dans l'ordre de dépôt, avec les rappels d'origine de l'agent.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "socle/json.hpp"

#include "agent/agent.hpp"

namespace velmora::interruption {

// Un événement : un appel d'outil (phase, nom, données) ou une ligne de statut.
struct Evenement {
  enum class Genre { outil, statut };
  Genre genre = Genre::outil;
  std::string phase;  // outil : « start » ou « end »
  std::string nom;    // outil : son nom
  json::Valeur data;  // outil : arguments au début, texte du résultat à la fin
  std::string ligne;  // statut
};

// File sans borne, premier entré premier sorti, sûre pour plusieurs producteurs et un consommateur.
class FileEvenements {
 public:
  void mettre(Evenement e);
  // L'événement suivant, sans attendre ; rien quand la file est vide.
  std::optional<Evenement> prendre();
  bool vide() const;

 private:
  mutable std::mutex _m;
  std::deque<Evenement> _file;
};

// Rappel d'outil qui ne fait que déposer ("tool", phase, nom, données) sur `events` ; vide quand
// `orig` est vide (rien n'est alors jamais déposé). `orig` n'est jamais appelé par lui.
OnTool queued_tool(std::shared_ptr<FileEvenements> events, const OnTool& orig);
// Rappel de statut qui ne fait que déposer ("status", ligne) ; vide quand `orig` est vide.
OnStatus queued_status(std::shared_ptr<FileEvenements> events, const OnStatus& orig);

// Rejoue sur le fil appelant, dans l'ordre, tout ce qui attend dans `events`, et rend la main dès que
// la file est vide (sans attendre de nouveaux événements). Un événement dont le rappel est absent est
// retiré et oublié.
// Exceptions : l'échec d'un rappel rejoué sort aussitôt ; les événements suivants restent en file.
void drain_events(FileEvenements& events, const OnTool& on_tool, const OnStatus& on_status);

}  // namespace velmora::interruption
