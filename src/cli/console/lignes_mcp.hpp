// Les lignes de la console qui parlent d'un serveur MCP : celles que le programme dit lui-même (les
// avertissements « MCP « nom » : … », en retrait comme le reste du journal) et celles qu'un serveur
// écrit sur son erreur standard, sous une forme à elles pour qu'on ne les prenne pas pour les nôtres.
#pragma once

#include <string>
#include <string_view>

namespace velmora::console {

// Un avertissement du gestionnaire MCP tel que montré après une commande : deux espaces puis le texte ;
// le texte seul sous `--plain` (`plain` vrai).
std::string ligne_avertissement_mcp(std::string_view avertissement, bool plain);

// Une ligne de l'erreur standard du serveur `serveur` : deux espaces, le nom rendu sûr et « │ » (atténués
// quand les couleurs sont actives), une espace puis la ligne, déjà rendue sûre par l'appelant.
std::string ligne_erreur_serveur(std::string_view serveur, std::string_view ligne);

}  // namespace velmora::console
