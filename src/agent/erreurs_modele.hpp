// Classement des échecs d'un appel au modèle (JSON d'outil cassé, erreur interne du serveur, requête
// trop grosse) et indice français montré avec l'échec d'une requête.
#pragma once

#include <exception>
#include <string>

namespace velmora {

// Le code court d'un échec (celui d'une CloudError), texte vide pour un autre type.
std::string code_echec(const std::exception& exc);

bool _contexte_trop_gros(const std::exception& exc);
bool _erreur_serveur(const std::exception& exc);
bool json_outil_invalide(const std::exception& exc);
// Un indice français pour l'échec d'une requête, ou le texte vide.
std::string ask_error_hint(const std::exception& exc, const std::string& model);

}  // namespace velmora
