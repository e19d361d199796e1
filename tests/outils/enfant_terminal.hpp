// Test enfant dans un pseudo-terminal : le binaire des tests se relance lui-même sur un test désactivé,
// avec la sortie standard sur un terminal (couleurs actives). L'enfant montre des valeurs nommées,
// écrites en hexadécimal pour traverser la discipline de ligne ; le parent les relit.
#pragma once

#include <map>
#include <string>

namespace velmora::test {

// Côté enfant : imprime « @@nom=hex@@ » sur la sortie standard et la vide.
void montrer_valeur(const std::string& nom, const std::string& valeur);

// Côté enfant : encadre ce que le code testé écrit lui-même sur le terminal entre `debut_brut(nom)` et
// `fin_brut(nom)` ; le parent le rend sous `nom`, les « \r\n » du terminal ramenés à « \n ».
void debut_brut(const std::string& nom);
void fin_brut(const std::string& nom);

// Côté parent : relance le binaire courant dans un pseudo-terminal de `lignes` lignes sur le test
// `filtre` (désactivés compris), avec la variable `marque` posée à « 1 » et NO_COLOR retirée ; rend les
// valeurs montrées. Attend la fin de l'enfant 20 s au plus.
std::map<std::string, std::string> lancer_enfant_terminal(const std::string& filtre, const std::string& marque,
                                                          unsigned short lignes = 24);

}  // namespace velmora::test
