// Attente bornée des processus enfants des tests : un enfant qui ne finit pas fait échouer le test
// avec ce qui a été vu, au lieu de le laisser pendu jusqu'à la limite de la suite.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace velmora::test {

// Limite par défaut d'une attente d'enfant.
inline constexpr std::chrono::milliseconds ATTENTE_ENFANT = std::chrono::seconds(60);

// Attend au plus `limite` la fin de l'enfant `pid` et le ramasse. Sortie : son statut (celui de
// waitpid), ou rien quand la limite passe : l'enfant est alors tué (SIGKILL) et ramassé s'il meurt.
std::optional<int> attendre_enfant(pid_t pid, std::chrono::milliseconds limite = ATTENTE_ENFANT);

// Ce que dit un statut d'attente, pour les messages des tests : « code 3 », « signal 9 (Killed) »,
// « pas fini dans la limite (tué) ».
std::string decrire_fin(const std::optional<int>& statut);

// Lit sur `fd` jusqu'à `n` octets, la fin du flux ou la limite (rien n'est lu au-delà de `n`).
std::string lire_borne(int fd, std::size_t n, std::chrono::milliseconds limite = ATTENTE_ENFANT);

}  // namespace velmora::test
