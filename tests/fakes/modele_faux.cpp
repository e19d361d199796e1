// Faux fournisseur de modèle scripté.
#include "fakes/modele_faux.hpp"

#include <stdexcept>

namespace velmora::test {

using Json = velmora::json::Valeur;

ModeleFaux::Etape ModeleFaux::texte(std::string contenu) {
  return [contenu](const Json&) { return Json{{"role", "assistant"}, {"content", contenu}}; };
}

ModeleFaux::Etape ModeleFaux::appels(std::vector<std::pair<std::string, Json>> liste, std::string contenu) {
  // The step copies its data, since it runs long after this function has returned. Each pair
  // becomes {"function": {"name": nom, "arguments": args}}, in list order.
  return [liste, contenu](const Json&) {
    Json calls = Json::array();
    for (const auto& [nom, args] : liste) calls.push_back({{"function", {{"name", nom}, {"arguments", args}}}});
    return Json{{"role", "assistant"}, {"content", contenu}, {"tool_calls", calls}};
  };
}

ModeleFaux::Etape ModeleFaux::echec(std::string message) {
  return [message](const Json&) -> Json { throw std::runtime_error(message); };
}

ModeleFaux::Etape ModeleFaux::echec_cloud(std::string message, std::string code) {
  return [message, code](const Json&) -> Json { throw CloudError(message, code, 413); };
}

ModeleFaux::Etape ModeleFaux::bloquer(std::string contenu) {
  // Captures this, so the step must not outlive the object that made it.
  return [this, contenu](const Json&) -> Json {
    std::unique_lock l(_m);
    _bloque = true;
    _cv.notify_all();
    // The wait releases _m, which lets close or liberer take it. Both flags persist: a liberer
    // that comes before the step lets it through at once, and after close it throws without
    // waiting.
    _cv.wait(l, [&] { return _ferme || _libere; });
    _bloque = false;
    // One release serves one blocked call; the next one waits again.
    _libere = false;
    if (_ferme) throw std::runtime_error("connexion fermée");
    return Json{{"role", "assistant"}, {"content", contenu}};
  };
}

void ModeleFaux::ajouter(Etape e) {
  std::lock_guard l(_m);
  _script.push_back(std::move(e));
}

void ModeleFaux::ajouter(std::vector<Etape> es) {
  for (auto& e : es) ajouter(std::move(e));
}

ChatReply ModeleFaux::chat(const std::string& model, const Json& messages,
                           const std::optional<std::vector<OutilPtr>>& tools) {
  Etape e;
  {
    std::lock_guard l(_m);
    // Recorded before the script is checked, so a call that finds no step left still counts in
    // nb_appels.
    _recus.push_back({model, messages, tools.has_value(), tools ? tools->size() : 0});
    if (_script.empty()) throw std::runtime_error("script épuisé");
    e = std::move(_script.front());
    _script.pop_front();
  }
  ChatReply r;
  // Runs outside the lock because a blocking step takes _m itself; the mutex is not recursive, and
  // chat would hang.
  r.message = e(messages);
  return r;
}

void ModeleFaux::close() {
  ++fermetures;
  std::lock_guard l(_m);
  // Never reset: later blocking steps fail, while the other prepared steps still play normally.
  _ferme = true;
  _cv.notify_all();
}

void ModeleFaux::attendre_blocage() {
  std::unique_lock l(_m);
  _cv.wait(l, [&] { return _bloque; });
}

void ModeleFaux::liberer() {
  std::lock_guard l(_m);
  _libere = true;
  _cv.notify_all();
}

std::string ModeleFaux::ouvrir_tour() {
  ++ouverts;
  return prochain_tour;
}

void ModeleFaux::clore_tour() {
  // Throws before counting, so commits holds successful closings only.
  if (commit_echoue) throw CloudError("hors ligne", "cloud_unreachable");
  ++commits;
}

void ModeleFaux::annuler_tour(std::optional<std::string> turn_id) {
  ++abandons;
  std::lock_guard l(_m);
  // A missing turn id is kept as an empty string, so the list has one entry per cancellation.
  _abandonnes.push_back(turn_id.value_or(""));
}

std::vector<ModeleFaux::Recu> ModeleFaux::recus() const {
  std::lock_guard l(_m);
  return _recus;
}

std::size_t ModeleFaux::nb_appels() const {
  std::lock_guard l(_m);
  return _recus.size();
}

std::vector<std::string> ModeleFaux::tours_abandonnes() const {
  std::lock_guard l(_m);
  return _abandonnes;
}

}  // namespace velmora::test
