// Proposition d'un modèle pour une requête : le moins cher des modèles activés qui sait appeler des
// outils quand il en faut, et que le budget restant permet encore. Fonction pure : ni fichier, ni
// réseau, ni état.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "socle/json.hpp"

namespace velmora {

// Une entrée de modèle inexploitable : pas un objet, ou un prix qui n'est pas un nombre entier.
class ModeleInvalide : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionsSuggestion {
  // Budget restant en micro-dollars ; absent : pas de limite.
  std::optional<std::int64_t> budget_restant_microusd{};
  // La requête a besoin d'outils.
  bool outils = false;
};

// Retourne l'id le moins cher parmi les modèles encore tenables.
// Entrées : `modeles`, liste d'objets dont sont lus `id`, `enabled` (absent : vrai), `tools` (lu seulement
//   quand `o.outils` est vrai) et `output_per_million_microusd` (prix de sortie ; absent ou faux : 0).
// Sortie : l'`id` proposé sous forme de texte, ou absent quand aucun modèle ne convient. À prix égal,
//   le premier dans `modeles` l'emporte. Rien n'est modifié.
// Exceptions : ModeleInvalide pour une entrée qui n'est pas un objet, ou pour le prix d'un candidat
//   qui ne se lit pas comme un entier (lu seulement quand une étape en a besoin).
std::optional<std::string> suggerer(const json::Valeur& modeles, const OptionsSuggestion& o = {});

}  // namespace velmora
