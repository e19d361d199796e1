// Fichiers : écriture atomique, fichiers privés, « ~ », et résolution de chemin par composants.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace velmora::fichiers {

namespace fs = std::filesystem;

// Descripteur fermé à la destruction.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Le dossier personnel ne peut être déterminé (utilisateur inconnu après « ~ », ni HOME ni compte).
struct ErreurDossierPersonnel : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Dossier personnel ($HOME quand elle est définie, sinon la base des utilisateurs).
// Exceptions : ErreurDossierPersonnel quand aucun des deux ne le donne.
std::string dossier_personnel();
// « ~ » et « ~/x » remplacés par le dossier personnel, « ~nom/x » par celui de l'utilisateur nommé ;
// seul un premier composant qui commence par « ~ » est développé, tout autre chemin est rendu tel quel.
// Exceptions : ErreurDossierPersonnel pour un utilisateur inconnu (« ~inconnu/x »).
std::string expanser_tilde(std::string_view chemin);

// Résolution par composants depuis la racine : « . » ignoré, liens suivis (même pendants, la cible lue
// est résolue à son tour), « .. » appliqué après la cible d'un lien ; la queue qui n'existe pas est gardée
// telle quelle ; une boucle de liens garde le lien tel quel. « ~ » en tête est développé. Un chemin relatif
// est pris sous `base` résolu (un `base` relatif part du dossier courant ; le dossier courant quand `base`
// est vide). Ne teste jamais l'existence du résultat.
// Exceptions : ErreurDossierPersonnel (« ~inconnu ») ; std::filesystem::filesystem_error quand le dossier
// courant est nécessaire et n'existe plus.
fs::path resoudre(const fs::path& chemin, const fs::path& base = {});
// Vrai quand `chemin` (déjà résolu) est `racine` ou en dessous (comparaison par composants).
bool est_sous(const fs::path& chemin, const fs::path& racine);

struct OptionsEcriture {
  std::optional<unsigned> mode = std::nullopt;  // mode du nouveau fichier ; par défaut celui du fichier remplacé, sinon 0666 & ~umask
  bool prive = false;            // fichier 0600 ; un lien à cette place est remplacé, jamais suivi
  bool suivre_lien = true;       // faux : un lien à cette place est remplacé lui-même, jamais suivi
};

// Écriture atomique : fichier temporaire dans le même dossier, mode gardé, fsync, rename. Hors mode
// privé (et sauf `suivre_lien` faux), un lien à cette place est gardé et c'est sa cible qui est remplacée.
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
