// Candidats de la palette : les chemins de l'espace (ou absolus, ou sous le dossier personnel) qui
// prolongent un fragment tapé, et les noms des modèles des serveurs local et cloud. Textes simples ;
// tout échec (dossier illisible, serveur injoignable) donne une liste vide, jamais une erreur.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/fournisseur.hpp"
#include "cli/commandes/session.hpp"

namespace velmora::palette {

inline constexpr std::size_t MAX_CHEMINS = 50;
inline constexpr std::size_t MAX_MODELES = 40;

// Vrai quand `path` est un dossier (liens suivis) ; toute erreur du système vaut faux.
bool entry_is_dir(const std::string& path);

struct OptionsChemins {
  bool dirs_only = false;
};

// Au plus 50 chemins qui prolongent `text` : relatifs à `workspace` pour un fragment relatif, complets
// pour un fragment qui commence par « / » ou « ~ » ; dossiers d'abord (suivis de « / »), puis fichiers,
// chaque groupe par nom en minuscules (ordre du listage gardé entre égaux). Le préfixe se compare
// exactement (casse comprise) ; les noms cachés ne passent que si le préfixe commence par « . ».
std::vector<std::string> complete_paths(std::string_view text, const std::string& workspace,
                                        const OptionsChemins& o = {});

// Noms des modèles d'un client (`list` lu par iter_ollama_model_names) ; vide sur tout échec.
std::vector<std::string> _quiet_names(const ProviderPtr& client);
std::vector<std::string> list_local_models(const commandes::Session& state);
std::vector<std::string> list_cloud_models(const commandes::Session& state);
// Modèles locaux puis cloud (sans dédoublonnage), le modèle de la session en tête s'il manque ; 40 au plus.
std::vector<std::string> list_models(const commandes::Session& state);

}  // namespace velmora::palette
