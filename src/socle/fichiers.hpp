// Fichiers : écriture atomique, fichiers privés, « ~ », et résolution de chemin par composants.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::fichiers {

namespace fs = std::filesystem;

// Dossier personnel ($HOME, sinon la base des mots de passe).
std::string dossier_personnel();
// « ~ » et « ~/x » remplacés par le dossier personnel, « ~nom/x » par celui de l'utilisateur nommé.
std::string expanser_tilde(std::string_view chemin);

// Résolution par composants depuis la racine : « . » ignoré, liens suivis (même pendants, la cible lue
// est résolue à son tour), « .. » appliqué après la cible d'un lien ; la queue qui n'existe pas est gardée
// telle quelle. Un chemin relatif est pris sous `base` (le dossier courant quand `base` est vide).
fs::path resoudre(const fs::path& chemin, const fs::path& base = {});
// Vrai quand `chemin` (déjà résolu) est `racine` ou en dessous (comparaison par composants).
bool est_sous(const fs::path& chemin, const fs::path& racine);

struct OptionsEcriture {
  std::optional<unsigned> mode;  // mode du nouveau fichier ; par défaut celui du fichier remplacé, sinon 0644 & ~umask
  bool prive = false;            // fichier 0600 (et jamais suivi s'il est un lien)
};

// Écriture atomique : fichier temporaire dans le même dossier, mode gardé, fsync, rename.
// Renvoie faux et remplit `erreur` en cas d'échec ; le fichier d'origine reste intact.
bool ecrire_atomique(const fs::path& chemin, std::string_view contenu, std::error_code& erreur,
                     const OptionsEcriture& o = {});
// Lit tout un fichier ; absent s'il ne peut pas être lu.
std::optional<std::string> lire(const fs::path& chemin, std::error_code* erreur = nullptr);

// Crée `dossier` (et ses parents) puis le met en 0700.
bool dossier_prive(const fs::path& dossier, std::error_code& erreur);
// Écrit un fichier privé 0600 sans suivre de lien (O_NOFOLLOW), mode forcé même s'il existait.
bool ecrire_prive(const fs::path& chemin, std::string_view contenu, std::error_code& erreur);

}  // namespace velmora::fichiers
