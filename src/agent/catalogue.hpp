// Catalogue des modèles qui tournent sur le service cloud, et le test d'appartenance d'un nom.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velmora {

// Les 17 modèles du catalogue cloud, en minuscules, dans l'ordre. Fixe : rien n'y ajoute.
inline constexpr std::array<std::string_view, 17> MODELES_CLOUD = {
    "deepseek-v4-pro:0813", "deepseek-v4.1-flash", "gemma4:31b",          "glm-5.2",
    "glm-5.3",              "glm-5.3-flash",       "gpt-oss:120b",        "gpt-oss:20b",
    "kimi-k2.6",            "kimi-k2.7-code",      "kimi-k3",             "minimax-m2.7",
    "minimax-m3",           "mistral-large-3:675b", "nemotron-3-nano:30b", "nemotron-3-super",
    "nemotron-3-ultra",
};

// Vrai quand `nom` (blancs Unicode retirés aux deux bouts, mis en minuscules) est un nom du catalogue,
// ou un nom du catalogue suivi de « : » et d'une étiquette.
// Entrées : le nom tel que l'utilisateur ou les réglages l'ont donné ; absent compte comme vide.
// Sortie : faux pour un nom vide ou fait de blancs.
bool est_catalogue_cloud(std::optional<std::string_view> nom);

}  // namespace velmora
