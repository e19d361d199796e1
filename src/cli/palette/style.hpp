// Vocabulaire visuel de la palette de saisie : la table de styles `PALETTE_STYLE` (invite, menu de
// complétion, icônes, libellés, barre d'aide), les tables d'icônes des verbes du shell, des commandes
// « / » et des sous-commandes, et la fabrique unique des éléments de complétion.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal/completion.hpp"
#include "terminal/feuille_styles.hpp"

namespace velmora::palette {

// Une icône : glyphe, mot de catégorie (en français) et classe de style de l'icône.
struct Icone {
  std::string glyphe;
  std::string categorie;
  std::string classe;
};
// Icône d'une sous-commande : sans classe (le générateur des sous-commandes la donne).
struct IconeSous {
  std::string glyphe;
  std::string categorie;
};

template <class V>
using TableIcones = std::vector<std::pair<std::string, V>>;

// Les 27 règles (classe, texte de style), dans l'ordre d'application.
const std::vector<std::pair<std::string, std::string>>& REGLES_PALETTE();
// La table de styles de la palette, bâtie une fois ; la session plein écran la fusionne dans la sienne.
const std::shared_ptr<const terminal::FeuilleStyles>& PALETTE_STYLE();
// La même table sans aucune couleur (NO_COLOR, terminal qui ne dessine pas) : chaque règle garde ses
// attributs (gras, italique) ; l'élément choisi du menu et le curseur de la barre de défilement, que
// seule une couleur de fond distinguait, passent en vidéo inverse.
const std::shared_ptr<const terminal::FeuilleStyles>& PALETTE_STYLE_SANS_COULEURS();

// Verbe ou alias du shell intégré → icône (22 entrées).
const TableIcones<Icone>& SHELL_ICONS();
// Commande « / » → icône (21 entrées).
const TableIcones<Icone>& COMMAND_ICONS();
// Sous-commande → (glyphe, catégorie) (11 entrées).
const TableIcones<IconeSous>& SUB_ICONS();

// L'entrée de `cle` dans une table d'icônes, ou nullptr.
template <class V>
const V* icone_de(const TableIcones<V>& table, std::string_view cle) {
  for (const auto& [k, v] : table)
    if (k == cle) return &v;
  return nullptr;
}

// Référence de la boîte à outils vers une classe : « class: » suivi du nom.
std::string style_class(std::string_view name);

struct OptionsElement {
  int start = 0;
  std::string icon{};
  std::string icon_class{};
  std::string label{};
  std::string meta{};
  std::string label_class = "palette-cmd";
};

// Élément de complétion : `insert` inséré tel quel à `start` ; affichage en deux fragments (« ␠icône␠ »
// sous la classe de l'icône, puis le libellé sous `label_class`) ; description en un fragment (`meta`
// sous « palette-dim »).
terminal::ElementCompletion make_completion(std::string insert, const OptionsElement& o);

}  // namespace velmora::palette
