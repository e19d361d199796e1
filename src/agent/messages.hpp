// Entrées de l'historique et appels d'outils lus dans les réponses du modèle : le texte d'un contenu,
// l'entrée assistant tirée d'une réponse, les appels natifs, et les appels écrits en JSON dans le
// texte. Fonctions sans état, sûres entre fils.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "socle/json.hpp"

namespace velmora {

// Un appel : nom de l'outil (non vide) et objet d'arguments.
using Appel = std::pair<std::string, json::Valeur>;
using Appels = std::vector<Appel>;

// Vide : null (absent), faux, le nombre zéro, texte, liste ou objet de longueur nulle.
bool est_vide(const json::Valeur& v);
// Premier élément non vide de `objet[cle]` ; null quand la clé manque ou que l'objet n'en est pas un.
const json::Valeur& membre(const json::Valeur& objet, std::string_view cle);

// Vrai quand l'entrée est un objet dont `role` est le texte `role`.
bool a_le_role(const json::Valeur& entree, std::string_view role);

// Le texte d'un contenu : texte inchangé, liste de morceaux joints, null → "", autre → forme texte.
std::string texte_message(const json::Valeur& content);
// L'entrée à ajouter pour le message d'une réponse : `role` ("assistant" par défaut), `content`,
// `tool_calls` (appels utilisables seulement), `tool_name` (non vide seulement).
json::Valeur message_vers_dict(const json::Valeur& message);
// Les appels natifs utilisables d'une liste `tool_calls` (null ou autre : aucun).
Appels appels_natifs(const json::Valeur& calls);
// Les appels écrits en JSON dans le texte, quand le texte n'est presque que ce JSON.
Appels appels_dans_le_texte(std::string_view content, const std::set<std::string>& connus);

// Nom (texte, peut-être vide) et arguments bruts d'un élément de `tool_calls`.
std::pair<std::string, json::Valeur> _nom_et_args(const json::Valeur& call);
// Objet d'arguments utilisable, ou absent.
std::optional<json::Valeur> _args_dict(const json::Valeur& args);
// La valeur JSON de tout le texte, ou absent (échec ou null).
std::optional<json::Valeur> _json_ou_none(std::string_view texte);
// Les appels d'une valeur JSON lue dans le texte.
Appels _appels_depuis_json(const json::Valeur& data, const std::set<std::string>& connus);

// Entrées des formes fixes.
json::Valeur entree_systeme(const std::string& content);
json::Valeur entree_utilisateur(const std::string& content);
// Le texte d'un résultat d'outil y est déplacé (donné par valeur) : un gros résultat n'est pas recopié.
json::Valeur entree_outil(const std::string& nom, std::string content);
// {"function": {"name": …, "arguments": …}}
json::Valeur element_appel(const std::string& nom, const json::Valeur& args);

}  // namespace velmora
