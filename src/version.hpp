// Version du programme.
#pragma once

#include <string>
#include <vector>

namespace velmora {

// La version compilée.
const char* version_compilee();

// Version effective : variable d'environnement, fichier de build, puis la source.
// Sortie : VELMORA_VERSION sans blancs aux bouts ni « v » minuscules en tête quand il en reste quelque
// chose ; sinon le premier `version_build.txt` lisible et non vide (même nettoyage) ; sinon la version
// compilée. Relit l'environnement et les fichiers à chaque appel ; ne lève jamais.
std::string version();
// Les emplacements du fichier `version_build.txt` : à côté de l'exécutable installé (dossier absolu,
// liens résolus), aucun pour l'exécutable autonome (sa version compilée fait foi). Leur existence n'est
// pas testée.
std::vector<std::string> _fichiers_build();

}  // namespace velmora
