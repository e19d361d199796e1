// Gestionnaire provisoire : la commande figure dans le registre et l'aiguillage, son travail arrive
// avec le module qui remplacera ce fichier.
#include "cli/commandes/mcp.hpp"

#include "cli/commandes/affichage.hpp"

namespace velmora::commandes {

void mcp_cmd(Session&, const std::vector<std::string>&) { out("Commande indisponible dans cette version : /mcp", true); }

}  // namespace velmora::commandes
