// Outillage de publication : l'archive d'une cible faite d'un exécutable construit, avec son fichier
// d'empreinte, et le manifeste qui annonce les archives de toutes les cibles. Le programme lui-même ne s'en
// sert pas ; ce qui sort d'ici est exactement ce que la mise à jour accepte.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "socle/json.hpp"

#include "livraison/manifeste.hpp"

namespace velmora::livraison {

// Nom de l'archive d'une cible : « velmora-<version>-<cible> » puis « .zip » (cibles « windows… ») ou
// « .tar.gz ».
std::string nom_archive(std::string_view version, std::string_view nom_cible);

// Écrit dans `dossier` (créé au besoin) l'archive de `nom_cible` : un ZIP (deflate) à l'unique entrée
// « velmora.exe » pour Windows, sinon un tar gzip à l'unique entrée « velmora », faite du fichier
// `binaire` (ses droits et sa date) ; puis « <archive>.sha256 » : l'empreinte en minuscules et « \n ».
// Un fichier du même nom est remplacé.
// Sortie : {"name": nom de l'archive, "sha256": empreinte, "path": chemin de l'archive}.
// Exceptions : LivraisonError « Cible inconnue. » (rien n'est créé) ; std::filesystem::filesystem_error ou
// std::runtime_error (archive) quand un fichier ne peut être lu ou écrit ; ce qui est écrit reste.
json::Valeur empaqueter(const std::filesystem::path& binaire, std::string_view version,
                                  std::string_view nom_cible, const std::filesystem::path& dossier);

// Le manifeste de la version `version` : copie de `precedent` (ses autres membres gardés, son `name` non
// vide aussi), `cli` refait avec une archive par cible connue de `assets` (objet cible → résultat de
// `empaqueter`, dans son ordre), leurs adresses de release sous `depot` (vides sans dépôt valide). Sans
// aucune archive, celles de `precedent` sont reprises (et son dépôt quand `depot` n'est pas valide).
// `precedent` n'est jamais modifié.
json::Valeur assembler_manifeste(std::string_view version, const json::Valeur& assets,
                                           std::string_view depot,
                                           const std::optional<json::Valeur>& precedent = std::nullopt);

}  // namespace velmora::livraison
