/*
 * Carries agent callbacks across threads: the wrappers copy each call's arguments into an event,
 * and the drain pops events one by one to call the originals.
 */
#include "cli/interruption/file.hpp"

#include <utility>

namespace velmora::interruption {

void FileEvenements::mettre(Evenement e) {
  std::lock_guard l(_m);
  _file.push_back(std::move(e));
}

std::optional<Evenement> FileEvenements::prendre() {
  std::lock_guard l(_m);
  // Tested under the same lock as the removal, so the front cannot vanish in between.
  if (_file.empty()) return std::nullopt;
  Evenement e = std::move(_file.front());
  _file.pop_front();
  return e;
}

bool FileEvenements::vide() const {
  std::lock_guard l(_m);
  return _file.empty();
}

OnTool queued_tool(std::shared_ptr<FileEvenements> events, const OnTool& orig) {
  if (!orig) return {};
  // Shared ownership keeps the queue alive for a detached thread that outlives the request.
  return [events = std::move(events)](const std::string& phase, const std::string& nom,
                                      const json::Valeur& data) {
    events->mettre(Evenement{.genre = Evenement::Genre::outil, .phase = phase, .nom = nom, .data = data, .ligne = {}});
  };
}

OnStatus queued_status(std::shared_ptr<FileEvenements> events, const OnStatus& orig) {
  if (!orig) return {};
  return [events = std::move(events)](const std::string& ligne) {
    events->mettre(Evenement{.genre = Evenement::Genre::statut, .phase = {}, .nom = {}, .data = {}, .ligne = ligne});
  };
}

void drain_events(FileEvenements& events, const OnTool& on_tool, const OnStatus& on_status) {
  // The lock is released before the callback runs, so events deposited meanwhile are replayed in
  // this same loop; an event whose callback throws is already removed.
  while (auto e = events.prendre()) {
    if (e->genre == Evenement::Genre::outil) {
      if (on_tool) on_tool(e->phase, e->nom, e->data);
    } else if (on_status) {
      on_status(e->ligne);
    }
  }
}

}  // namespace velmora::interruption
