// Registre des outils de l'agent : garde les fonctions outils sous leur nom, dans l'ordre
// d'enregistrement, les remet au client du modèle et exécute un appel par son nom en alignant avec
// souplesse les arguments du modèle sur les paramètres déclarés. Ne connaît ni le modèle, ni les
// schémas, ni les outils qu'il contient.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "socle/json.hpp"

#include "agent/outil.hpp"

namespace velmora {

// Une fonction outil telle que le registre la garde (le descripteur partagé, jamais copié).
using ToolFn = OutilPtr;

// Échec de l'alignement : un paramètre requis manque encore après le renommage unique.
class ArgumentRequis : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Tools {
 public:
  Tools() = default;
  // Enregistre chaque fonction par `add`, dans l'ordre donné.
  explicit Tools(const std::vector<ToolFn>& functions);

  // Enregistre `fn` sous son nom ; un nom déjà présent garde sa place et reçoit la nouvelle fonction.
  // Une fonction nulle est ignorée.
  void add(ToolFn fn);
  // `add` pour chacune, dans l'ordre ; rend le registre lui-même pour enchaîner.
  Tools& extend(const std::vector<ToolFn>& functions);
  // Les noms, dans l'ordre du registre (nouvelle liste), sans ceux des outils qui ne sont pas offerts
  // en ce moment (`Outil::offert`).
  std::vector<std::string> names() const;
  // Les fonctions enregistrées elles-mêmes (pas des copies), dans l'ordre du registre, sans celles qui
  // ne sont pas offertes en ce moment.
  std::vector<ToolFn> for_llm() const;
  // Retire l'outil de ce nom s'il existe ; les autres gardent leur ordre.
  void remove(const std::string& name);
  // La fonction de ce nom, ou nullptr.
  ToolFn outil(const std::string& name) const;
  bool empty() const { return _functions.empty(); }
  std::size_t size() const { return _functions.size(); }

  // Exécute un appel et rend toujours un texte, jamais d'exception ordinaire.
  // Entrées : `name` ; `arguments` : un objet JSON, une chaîne JSON (le texte d'un objet, analysé
  // une fois) ou null (pas d'arguments).
  // Sortie : le texte de l'outil, ou un texte d'erreur JSON d'une ligne : {"error": …} pour un nom
  // inconnu (non-ASCII échappé), sinon {"error": …, "tool": name} (non-ASCII gardé).
  // Effets de bord : ceux de l'outil ; le registre n'écrit rien sur la console.
  std::string run(const std::string& name,
                  const json::Valeur& arguments = json::Valeur()) const;

  // Les arguments exactement tels que `run` les passerait à l'outil `name` (même analyse, même
  // alignement) ; absent quand `run` échouerait avant d'appeler l'outil (nom inconnu, JSON invalide,
  // arguments qui ne sont pas un objet, argument requis manquant). C'est l'aide partagée par la
  // confirmation d'une commande : on confirme le texte que l'outil exécutera.
  std::optional<json::Valeur> arguments_alignes(
      const std::string& name, const json::Valeur& arguments) const;

 private:
  std::vector<ToolFn> _functions;
  std::unordered_map<std::string, std::size_t> _index;
};

namespace registre {

// Vrai pour null et pour un texte vide ou fait de blancs ; faux pour toute autre valeur.
bool _vide(const json::Valeur& valeur);
// Vrai quand l'annotation (texte de type) attend du texte : « str », ou un texte dont la partie
// avant le premier « | » contient « str » (« list[str] », « str | None ») ; pas « bool | str ».
bool _attend_str(std::string_view annotation);
// Forme texte d'un argument : liste → éléments joints par « , » (récursivement), null → "",
// sinon la forme texte usuelle (True/False, entiers décimaux…).
std::string _comme_texte(const json::Valeur& valeur);

// Aligne un objet d'arguments sur les paramètres déclarés de `fn`.
// Entrées : `fn` ; `arguments` : un objet JSON (jamais modifié).
// Sortie : l'objet des arguments nommés à passer (paramètres absents remplis par leur défaut).
// Exceptions : ArgumentRequis (« argument requis: … . Paramètres : … »).
json::Valeur _preparer_arguments(const Outil& fn, const json::Valeur& arguments);

// Texte d'erreur d'une ligne {"error": message, "tool": outil}, non-ASCII gardé.
std::string texte_erreur(const std::string& message, const std::string& outil);

}  // namespace registre
}  // namespace velmora
