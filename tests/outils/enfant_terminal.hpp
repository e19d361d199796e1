// Test enfant dans un pseudo-terminal : le binaire des tests se relance lui-même sur un test désactivé,
// avec la sortie standard sur un terminal (couleurs actives). L'enfant montre des valeurs nommées,
// écrites en hexadécimal pour traverser la discipline de ligne ; le parent les relit.
#pragma once

#include <map>
#include <string>

#include "outils/pseudo_terminal.hpp"

namespace velmora::test {

// Les octets de `s` en hexadécimal minuscule, tels que `montrer_valeur` les écrit.
std::string hex(const std::string& s);

// Côté enfant : imprime « @@nom=hex@@ » sur la sortie standard et la vide.
void montrer_valeur(const std::string& nom, const std::string& valeur);

// Côté enfant : encadre ce que le code testé écrit lui-même sur le terminal entre `debut_brut(nom)` et
// `fin_brut(nom)` ; le parent le rend sous `nom`, les « \r\n » du terminal ramenés à « \n ».
void debut_brut(const std::string& nom);
void fin_brut(const std::string& nom);

// Côté parent : options d'un pseudo-terminal qui relance le binaire courant sur le test `filtre`
// (désactivés compris, gtest sans couleurs), avec l'environnement courant complété par `variables` ;
// `sans_no_color` : NO_COLOR retirée, pour que l'enfant colore comme devant un vrai terminal.
PseudoTerminal::Options options_enfant_terminal(const std::string& filtre,
                                               const std::map<std::string, std::string>& variables,
                                               bool sans_no_color = false);

// Côté parent : relance le binaire courant dans un pseudo-terminal de `lignes` lignes sur le test
// `filtre` (désactivés compris), avec la variable `marque` posée à « 1 » et NO_COLOR retirée ; rend les
// valeurs montrées. Attend la fin de l'enfant 20 s au plus.
std::map<std::string, std::string> lancer_enfant_terminal(const std::string& filtre, const std::string& marque,
                                                          unsigned short lignes = 24);

}  // namespace velmora::test
