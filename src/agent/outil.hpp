// Descripteur d'outil : ce que le registre, les fournisseurs (schémas) et le client MCP lisent d'une
// fonction outil. Partagé par tous ; ne connaît ni le registre, ni les outils eux-mêmes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "socle/json.hpp"

namespace velmora {

// Un paramètre déclaré d'une fonction outil.
struct Parametre {
  std::string nom{};
  // Annotation de type : "str", "int", "bool", "Any", "float", "list", "dict", unions « a | b »,
  // « str | None » pour un paramètre qui admet l'absence ; vide : pas d'annotation.
  std::string type{};
  // Valeur par défaut ; absente : paramètre requis.
  std::optional<json::Valeur> defaut{};
  // Description du paramètre (sa ligne de la section « Args: » de la documentation).
  std::string description{};
};

// Une fonction outil. Appelée avec des arguments nommés (objet JSON nom → valeur), rend un texte.
// Une exception levée par `fn` est un échec de l'outil (le registre en fait un texte d'erreur).
struct Outil {
  std::string nom{};
  // Texte de documentation complet (français) : résumé, puis « Args: » et une ligne par paramètre.
  std::string documentation{};
  std::vector<Parametre> parametres{};
  // Accepte des options nommées supplémentaires (toutes les fonctions des outils MCP).
  bool accepte_extra = false;
  // Marques posées par l'intégration MCP : le schéma d'entrée du serveur et sa description.
  std::optional<json::Valeur> schema_mcp{};       // ATTR_PARAMETERS
  std::optional<json::Valeur> description_mcp{};  // ATTR_DESCRIPTION
  std::function<std::string(const json::Valeur& arguments)> fn{};
  // Vide : toujours offert. Faux au moment où on le lit : l'outil n'est ni listé ni remis au modèle
  // (un outil MCP d'un serveur en erreur) ; il reste appelable par son nom.
  std::function<bool()> offert{};
};

using OutilPtr = std::shared_ptr<const Outil>;

}  // namespace velmora
