// Proposition d'un modèle : filtres successifs (activé, outils, budget), puis le moins cher.
#include "agent/routage.hpp"

#include <algorithm>
#include <vector>

#include "socle/json.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora {

using Json = json::Valeur;

namespace {

// Vrai quand la clé est présente et sa valeur vraie ; `defaut` quand la clé manque.
bool vrai_ou(const Json& entree, const char* cle, bool defaut) {
  auto it = entree.find(cle);
  return it == entree.end() ? defaut : reglages::vrai(*it);
}

// Prix de sortie d'une entrée en micro-dollars (0 quand il manque ou qu'il est faux).
// Exceptions : ModeleInvalide pour un prix qui ne se lit pas comme un entier.
std::int64_t prix(const Json& entree) {
  auto it = entree.find("output_per_million_microusd");
  if (it == entree.end() || !reglages::vrai(*it)) return 0;
  if (auto n = reglages::entier_souple(*it)) return *n;
  throw ModeleInvalide("prix de modèle invalide: " + json::dumps(*it));
}

}  // namespace

std::optional<std::string> suggerer(const Json& modeles, const OptionsSuggestion& o) {
  if (!modeles.is_array()) throw ModeleInvalide("modèles: liste attendue");
  std::vector<const Json*> candidats;
  for (const auto& m : modeles) {
    if (!m.is_object()) throw ModeleInvalide("modèle: objet attendu");
    if (vrai_ou(m, "enabled", true) && vrai_ou(m, "id", false)) candidats.push_back(&m);
  }

  if (o.outils) {
    std::vector<const Json*> avec_outils;
    for (const Json* m : candidats)
      if (vrai_ou(*m, "tools", false)) avec_outils.push_back(m);
    // Aucun modèle à outils : on garde tout, pour proposer quand même un modèle.
    if (!avec_outils.empty()) candidats = std::move(avec_outils);
  }

  if (o.budget_restant_microusd) {
    const std::int64_t budget = *o.budget_restant_microusd;
    std::vector<const Json*> tenables;
    for (const Json* m : candidats)
      if (prix(*m) <= budget) tenables.push_back(m);
    if (!tenables.empty()) candidats = std::move(tenables);
    else if (budget <= 0) return std::nullopt;
    // Budget positif dépassé par tous : le moins cher reste proposé.
  }

  if (candidats.empty()) return std::nullopt;
  std::vector<std::pair<std::int64_t, const Json*>> tries;
  tries.reserve(candidats.size());
  for (const Json* m : candidats) tries.emplace_back(prix(*m), m);
  std::stable_sort(tries.begin(), tries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return texte::texte_de(tries.front().second->at("id"));
}

}  // namespace velmora
