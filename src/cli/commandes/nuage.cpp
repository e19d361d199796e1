// Gestionnaire provisoire : la commande figure dans le registre et l'aiguillage, son travail arrive
// avec le module qui remplacera ce fichier.
#include "cli/commandes/nuage.hpp"

#include "cli/commandes/affichage.hpp"

namespace velmora::commandes {

void cloud_cmd(Session&, const std::vector<std::string>&) { out("Commande indisponible dans cette version : /cloud", true); }

}  // namespace velmora::commandes
