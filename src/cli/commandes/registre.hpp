// Registre des commandes « / » : mots de commande, groupes de l'aide, descriptions, sous-commandes,
// commandes qui prennent un chemin ou un motif, et arguments proposés. Tables constantes, bâties au
// premier usage et jamais modifiées ensuite ; elles ne contiennent aucune fonction.
#pragma once

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velmora::commandes {

// Liste ordonnée de paires (clé, valeur) : l'ordre des tables se voit dans l'aide et la complétion.
template <class V>
using Ordonne = std::vector<std::pair<std::string, V>>;

// Titre du groupe → (mot de commande → description), dans l'ordre de l'aide.
const Ordonne<Ordonne<std::string>>& COMMAND_GROUPS();
// Les 21 commandes à plat, groupe après groupe (dérivé de COMMAND_GROUPS).
const Ordonne<std::string>& COMMANDS();
// Mot de commande → (sous-commande → description).
const Ordonne<Ordonne<std::string>>& SUBCOMMANDS();
// L'argument est un chemin de l'espace (un dossier).
const std::unordered_set<std::string>& PATH_COMMANDS();
// L'argument est un chemin de l'espace (un fichier).
const std::unordered_set<std::string>& FILE_COMMANDS();
// Le premier argument est un motif, un chemin peut suivre.
const std::unordered_set<std::string>& PATTERN_COMMANDS();
// Mot de commande → liste de (argument proposé, libellé).
const Ordonne<Ordonne<std::string>>& STATIC_ARGS();

// La valeur de `cle` dans une table ordonnée, ou nullptr.
template <class V>
const V* chercher(const Ordonne<V>& table, const std::string& cle) {
  for (const auto& [k, v] : table)
    if (k == cle) return &v;
  return nullptr;
}

}  // namespace velmora::commandes
