// Feuille de styles : table « classe → texte de style » et résolution d'un texte de style qui cite
// des classes. Une règle « a.b » s'applique à un élément qui porte la classe « a.b » ou une classe
// plus précise (« a.b.c ») ; une règle « a b » demande les deux classes. Les règles s'appliquent dans
// l'ordre de la table ; les styles en ligne qui suivent une classe l'emportent sur elle.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "terminal/style.hpp"

namespace velmora::terminal {

class FeuilleStyles {
 public:
  FeuilleStyles() = default;
  // Entrées : paires (sélecteur de classes, texte de style), dans l'ordre d'application.
  explicit FeuilleStyles(const std::vector<std::pair<std::string, std::string>>& regles);
  FeuilleStyles(const FeuilleStyles& autre);
  FeuilleStyles& operator=(const FeuilleStyles& autre);

  // Ajoute une règle après les autres (elle l'emporte donc). À faire avant de partager la feuille :
  // `ajouter` ne doit pas courir en même temps que `resoudre`.
  void ajouter(std::string_view selecteur, std::string_view texte_style);

  // Style résolu d'un texte de style (« class:bar-dim », « #ff0000 bold », « class:a #fff »…), à
  // partir du style par défaut du terminal. Résultat mis en cache ; appelable de plusieurs fils.
  Style resoudre(std::string_view texte_style) const;

  // Les règles de `a` puis celles de `b` (celles de `b` l'emportent sur une classe commune).
  static FeuilleStyles fusionner(const FeuilleStyles& a, const FeuilleStyles& b);

  std::size_t taille() const { return _regles.size(); }

 private:
  struct Regle {
    std::vector<std::string> classes;  // toutes requises
    StylePartiel partiel;
  };
  std::vector<Regle> _regles;
  mutable std::mutex _verrou;
  // Hachage commun aux clés `std::string` et aux `std::string_view` cherchées (sans copie).
  struct Hachage {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::unordered_map<std::string, Style, Hachage, std::equal_to<>> _cache;
};

}  // namespace velmora::terminal
