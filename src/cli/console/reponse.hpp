// Affichage des réponses agent, erreurs et au revoir.
#pragma once

#include <string_view>

namespace velmora::console {

inline constexpr std::string_view FAREWELL = "À bientôt.";
inline constexpr std::string_view ERROR_MSG = "Erreur";

// Montre une réponse du modèle : dans le journal pendant la session plein écran, sinon la boîte de
// réponse entre deux lignes vides sur la sortie standard.
// Exceptions : std::system_error quand l'écriture échoue.
void show_reply(std::string_view text);

// Bloc d'erreur : titre, message (`exc`) et, quand `hint` n'est pas vide, une suggestion. Sur l'erreur
// standard, ou dans le journal pendant la session plein écran.
// Exceptions : std::system_error quand l'écriture échoue.
void show_error(std::string_view exc, std::string_view hint = {});

// Lignes d'au revoir, toujours sur la sortie standard.
// Exceptions : std::system_error quand l'écriture échoue.
void show_farewell();

}  // namespace velmora::console
