// Vocabulaire fixe du shell intégré : verbes reconnus, alias, descriptions, sortes d'arguments,
// options, valeurs d'options et motifs de grep. Lu par la détection des lignes shell et par la
// complétion du prompt ; défini ici et nulle part ailleurs. L'ordre des tables est celui des menus.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::shell {

// Table ordonnée de paires (clé, valeur), consultée par clé.
template <class V>
using Table = std::vector<std::pair<std::string, V>>;
using Paires = Table<std::string>;

// La valeur de `cle` dans `table`, ou nullptr.
template <class V>
const V* chercher(const Table<V>& table, std::string_view cle) {
  for (const auto& [k, v] : table) {
    if (k == cle) return &v;
  }
  return nullptr;
}

// Les 39 premiers mots qui font d'une ligne une ligne shell (35 verbes et 4 alias).
extern const std::set<std::string, std::less<>> SHELL_VERBS;
// Alias → expansion : cs, ll, la, cls.
extern const Paires ALIASES;
// Verbe → description en une ligne, pour les 39 mots, dans l'ordre du menu.
extern const Paires SHELL_COMMANDS;
// Verbe canonique → sorte d'arguments : "dirs", "paths", "find", "grep", "verbs" ou "env".
extern const Paires SHELL_ARG_KIND;
// Verbe canonique → options (option, description) dans l'ordre du menu.
extern const Table<Paires> SHELL_FLAGS;
// Verbe canonique → option → valeurs (valeur, description) dans l'ordre du menu.
extern const Table<Table<Paires>> SHELL_FLAG_VALUES;
// Motifs proposés comme premier argument de grep (certains finissent par un blanc qui compte).
extern const Paires SHELL_GREP_PATTERNS;

// Le verbe sous lequel un mot tapé (alias ou verbe, toute casse) se cherche dans les tables : le mot
// en minuscules, remplacé par son expansion s'il est un alias, réduit à son premier mot. Un mot
// blanc donne le texte vide.
std::string canonical_verb(std::string_view verb);

}  // namespace velmora::shell
