// Sélection à la souris dans le journal (positions en ligne pliée et caractère), surlignage d'une
// ligne, texte sélectionné, copie vers les presse-papiers (OSC 52 du terminal et `pbcopy`) et purge
// des rapports de souris que certains terminaux laissent fuir dans la saisie.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal/fragments.hpp"

namespace velmora::console::plein {

// (ligne pliée, colonne en caractères du texte visible de la ligne).
using Position = std::pair<long, long>;

struct Selection {
  std::optional<Position> sel;      // ancre : là où le bouton est descendu
  std::optional<Position> sel_fin;  // bout mobile
  bool glisser = false;             // un appui sur le journal est en cours

  void effacer() {
    sel.reset();
    sel_fin.reset();
  }
  // Colonnes sélectionnées de la ligne `index` (fin exclue), ou rien.
  std::optional<std::pair<long, long>> bornes_ligne(long index) const;
  // Texte sélectionné, rangées jointes par des sauts de ligne, sans style.
  std::string texte_selection(const std::vector<std::string>& rangees) const;
  void commencer(std::optional<Position> pos) {
    glisser = pos.has_value();
    sel = pos;
    sel_fin = pos;
  }
  void etendre(std::optional<Position> pos) {
    if (pos) sel_fin = pos;
  }
};

// Les caractères [debut, fin) de la ligne prennent en plus la classe « selection ».
terminal::Fragments _surligner(const terminal::Fragments& fragments, long debut, long fin);

// Colonne en caractères sous la case `x` d'une ligne de texte visible.
long colonne_caractere(std::string_view texte, int x);

// Copie `texte` : OSC 52 écrit sur `fd_terminal` (s'il est >= 0), puis `pbcopy` (attendu 1 s au plus).
// Tout échec est ignoré.
void _vers_presse_papier(const std::string& texte, int fd_terminal);

// La saisie sans les rapports de souris (et touches fléchées) fuités ; appliquée jusqu'à ce qu'elle
// ne change plus rien.
std::string _purger_souris(std::string texte);

}  // namespace velmora::console::plein
