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

#include <nlohmann/json.hpp>

namespace velmora {

// Un appel : nom de l'outil (non vide) et objet d'arguments.
using Appel = std::pair<std::string, nlohmann::ordered_json>;
using Appels = std::vector<Appel>;

// Vide : null (absent), faux, le nombre zéro, texte, liste ou objet de longueur nulle.
bool est_vide(const nlohmann::ordered_json& v);
// Premier élément non vide de `objet[cle]` ; null quand la clé manque ou que l'objet n'en est pas un.
const nlohmann::ordered_json& membre(const nlohmann::ordered_json& objet, std::string_view cle);

// Vrai quand l'entrée est un objet dont `role` est le texte `role`.
bool a_le_role(const nlohmann::ordered_json& entree, std::string_view role);

// Le texte d'un contenu : texte inchangé, liste de morceaux joints, null → "", autre → forme texte.
std::string texte_message(const nlohmann::ordered_json& content);
// L'entrée à ajouter pour le message d'une réponse : `role` ("assistant" par défaut), `content`,
// `tool_calls` (appels utilisables seulement), `tool_name` (non vide seulement).
nlohmann::ordered_json message_vers_dict(const nlohmann::ordered_json& message);
// Les appels natifs utilisables d'une liste `tool_calls` (null ou autre : aucun).
Appels appels_natifs(const nlohmann::ordered_json& calls);
// Les appels écrits en JSON dans le texte, quand le texte n'est presque que ce JSON.
Appels appels_dans_le_texte(std::string_view content, const std::set<std::string>& connus);

// Nom (texte, peut-être vide) et arguments bruts d'un élément de `tool_calls`.
std::pair<std::string, nlohmann::ordered_json> _nom_et_args(const nlohmann::ordered_json& call);
// Objet d'arguments utilisable, ou absent.
std::optional<nlohmann::ordered_json> _args_dict(const nlohmann::ordered_json& args);
// La valeur JSON de tout le texte, ou absent (échec ou null).
std::optional<nlohmann::ordered_json> _json_ou_none(std::string_view texte);
// Les appels d'une valeur JSON lue dans le texte.
Appels _appels_depuis_json(const nlohmann::ordered_json& data, const std::set<std::string>& connus);

// Entrées des formes fixes.
nlohmann::ordered_json entree_systeme(const std::string& content);
nlohmann::ordered_json entree_utilisateur(const std::string& content);
nlohmann::ordered_json entree_outil(const std::string& nom, const std::string& content);
// {"function": {"name": …, "arguments": …}}
nlohmann::ordered_json element_appel(const std::string& nom, const nlohmann::ordered_json& args);

}  // namespace velmora
