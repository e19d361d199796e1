// Lecture d'un texte coloré par séquences ANSI en fragments stylés. Seules les séquences SGR
// (« CSI … m ») sont comprises ; toute autre séquence (CSI d'un autre genre, OSC, DCS, APC, PM, SOS,
// ESC seul suivi d'un caractère) est retirée entière, et une séquence coupée en fin de texte aussi :
// aucun octet de commande venu d'un contenu n'atteint le terminal par ce chemin.
#pragma once

#include <string_view>

#include "terminal/fragments.hpp"

namespace velmora::terminal {

// Entrées : texte UTF-8 avec séquences. Sortie : fragments dont le style est un texte de style en
// ligne (« #ff6b1a bold », « ansired bg:palette:200 ») ; fragments voisins de même style fusionnés.
// Les autres caractères (dont les contrôles hors ESC) restent dans le texte : la grille les montre
// sous forme visible.
Fragments lire_ansi(std::string_view texte);

}  // namespace velmora::terminal
