// Fichiers : écriture atomique, fichiers privés, « ~ », et résolution de chemin par composants.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::fichiers {

namespace fs = std::filesystem;

// Descripteur fermé à la destruction.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& autre) noexcept : fd(autre.fd) { autre.fd = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// --- Listes de dossiers ------------------------------------------------------------------

// Ouvre le dossier `nom` sous le dossier ouvert `parent` (AT_FDCWD : chemin ordinaire) pour le lister.
// `sans_lien` : un lien à cette place n'est jamais suivi (échec). Nul en cas d'échec (errno posé).
DIR* ouvrir_liste(int parent, const char* nom, bool sans_lien = false);
// Liste d'un dossier déjà ouvert (même en O_PATH), par une ouverture neuve : son descripteur reste à
// l'appelant, intact.
DIR* liste_de(int dossier);

// Parcourt une liste ouverte par `ouvrir_liste` ou `liste_de`, « . » et « .. » exclus, puis la ferme.
// `visiteur(int fd_du_dossier, const dirent& e)` rend faux pour arrêter.
// Sortie : faux quand la liste est nulle ou ne peut être lue jusqu'au bout (errno posé).
template <class F>
bool parcourir_liste(DIR* d, F&& visiteur) {
  if (d == nullptr) return false;
  bool ok = true;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      ok = errno == 0;
      break;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    if (!visiteur(::dirfd(d), *e)) break;
  }
  const int e = errno;
  ::closedir(d);
  errno = e;
  return ok;
}

// Ouvre puis parcourt le dossier `nom` sous `parent` (voir `ouvrir_liste` et `parcourir_liste`).
template <class F>
bool lister(int parent, const char* nom, F&& visiteur, bool sans_lien = false) {
  return parcourir_liste(ouvrir_liste(parent, nom, sans_lien), std::forward<F>(visiteur));
}

// --- Ouverture sous un dossier tenu ------------------------------------------------------

// Ouvre `rel` sous le dossier ouvert `racine` en une seule étape, sans jamais suivre de lien ni sortir
// de `racine` : openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS) quand le noyau
// l'offre, sinon une marche composant par composant depuis `racine` avec O_NOFOLLOW. `rel` est relatif,
// sans « .. » ; vide ou « . » : `racine` elle-même. Les liens doivent avoir été résolus avant (voir
// `resoudre`) : un lien trouvé en chemin est un changement survenu entre-temps.
// Sortie : le descripteur, ou -1 avec errno (ELOOP : un lien en chemin ; EXDEV : `rel` sortirait).
int ouvrir_sous(int racine, std::string_view rel, int drapeaux, unsigned mode = 0);
// Crée sous `racine` les dossiers manquants de `rel` (même règle : aucun lien suivi) et ouvre le dernier.
// Sortie : le descripteur (O_PATH) du dossier, ou -1 avec errno.
int creer_dossiers_sous(int racine, std::string_view rel);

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
  // Fichier 0600 (les droits du propriétaire du fichier remplacé quand ils sont moindres) ; un lien à
  // cette place est remplacé, jamais suivi ; un fichier de l'utilisateur en lecture seule est refusé
  // (EACCES), intact.
  bool prive = false;
  bool suivre_lien = true;       // faux : un lien à cette place est remplacé lui-même, jamais suivi
};

// Écriture atomique : fichier temporaire dans le même dossier, mode gardé, fsync, rename. Hors mode
// privé (et sauf `suivre_lien` faux), un lien à cette place est gardé et c'est sa cible qui est remplacée.
// Le mode gardé perd, comme à toute écriture par un processus sans le privilège CAP_FSETID, le bit
// setuid, et le bit setgid quand le groupe peut exécuter le fichier ; un mode imposé est pris tel quel.
// Renvoie faux et remplit `erreur` en cas d'échec ; le fichier d'origine reste intact.
bool ecrire_atomique(const fs::path& chemin, std::string_view contenu, std::error_code& erreur,
                     const OptionsEcriture& o = {});
// Écriture atomique de `nom` dans le dossier ouvert `dossier` : fichier temporaire créé et renommé
// (renameat) par ce même descripteur, jamais par un chemin ; un lien à la place de `nom` est remplacé,
// jamais suivi. Mode gardé comme pour `ecrire_atomique`.
bool ecrire_atomique_sous(int dossier, const std::string& nom, std::string_view contenu, std::error_code& erreur,
                          const OptionsEcriture& o = {});
// Remplace le contenu de `nom` dans le dossier ouvert `dossier`, au nom de celui qui a le droit de
// l'écrire. Un fichier ordinaire présent est d'abord ouvert en écriture (aucun lien suivi) : le système
// y juge le droit d'écrire, et un refus (EACCES, EPERM, EROFS…) laisse le fichier intact. Il est
// ensuite remplacé atomiquement par un fichier qui reprend son mode (setuid et setgid effacés comme
// pour `ecrire_atomique`), son propriétaire et son groupe. Quand le propriétaire ou le groupe ne peuvent
// être repris, il est réécrit sur place par le descripteur ouvert, qui garde les trois (voir
// `reecrire_sur_place`). Un fichier qui a plusieurs liens physiques n'est
// jamais réécrit sur place : il est remplacé (le lien est rompu) ou, à défaut, refusé (EMLINK), ses
// autres noms intacts. Absent, ou autre chose qu'un fichier ordinaire : `ecrire_atomique_sous`.
// Renvoie faux et remplit `erreur` en cas d'échec.
bool remplacer_sous(int dossier, const std::string& nom, std::string_view contenu, std::error_code& erreur);
// Réécrit sur place le fichier ordinaire ouvert en écriture `fd` : nouveau contenu par-dessus l'ancien
// depuis le début, sans le vider d'abord, puis coupé à sa longueur et rendu durable. La place du nouveau
// contenu est réservée d'abord (fallocate, longueur visible inchangée) : quand elle manque (disque plein,
// quota), l'écriture est refusée et le fichier reste octet pour octet tel qu'il était. Sans réservation
// possible sur ce système de fichiers : voir `_reecrire_sans_reserve`. Une interruption en chemin (kill)
// laisse le début du nouveau contenu suivi de la fin de l'ancien, jamais un fichier vide. Propriétaire
// et groupe restent ceux du fichier ; le système efface les bits setuid et setgid comme pour toute
// écriture. Faux avec `erreur` posée en cas d'échec.
bool reecrire_sur_place(int fd, std::string_view contenu, std::error_code& erreur);
// Réécriture sur place là où la place ne peut être réservée : la partie du nouveau contenu qui dépasse
// l'ancien est écrite d'abord après sa fin (retirée si la place manque, l'ancien intact), puis le début
// recouvre des blocs déjà au fichier. Un fichier dont la partie recouverte a des trous (il lui faudrait
// une place nouvelle) est refusé, intact (EOPNOTSUPP). Interrompue pendant l'ajout, elle laisse l'ancien
// contenu entier suivi d'une partie du nouveau. Exposée pour ses tests.
bool _reecrire_sans_reserve(int fd, std::string_view contenu, std::error_code& erreur);
// Lit tout ce qui reste à lire d'un descripteur. Faux avec errno posé en cas d'échec.
bool lire_fd(int fd, std::string& sortie);
// Lit tout un fichier ; absent s'il ne peut pas être lu.
std::optional<std::string> lire(const fs::path& chemin, std::error_code* erreur = nullptr);

// --- Dossiers et fichiers privés, réglages de l'utilisateur -----------------------------------
// Les droits du groupe et des autres sont ôtés ; un droit que l'utilisateur s'est retiré n'est jamais
// rendu : un dossier ou un fichier à lui qu'il a mis en lecture seule est laissé tel quel, et refusé.

// Étapes qui peuvent échouer, dites à l'utilisateur.
inline constexpr const char* ETAPE_CREATION = "création du dossier impossible";
inline constexpr const char* ETAPE_LECTURE_SEULE = "dossier en lecture seule, laissé tel quel";
inline constexpr const char* ETAPE_RESSERREMENT = "resserrement des droits du dossier impossible";
inline constexpr const char* ETAPE_FICHIER_LECTURE_SEULE = "fichier en lecture seule, laissé intact";
inline constexpr const char* ETAPE_ECRITURE = "écriture impossible";

// Vrai quand `st` appartient à l'utilisateur effectif et qu'il lui manque l'un des `droits` (bits du
// propriétaire) : c'est lui qui se les est retirés.
bool droit_retire(const struct stat& st, unsigned droits);

// Crée `dossier` (et ses parents) en 0700 ; un dossier présent perd les droits du groupe et des autres et
// garde ceux du propriétaire. Un dossier de l'utilisateur sans son droit d'écrire ou de traverser est
// refusé (EACCES), droits inchangés. En cas d'échec, `etape` (quand non nul) reçoit l'étape qui a échoué :
// ETAPE_CREATION, ETAPE_LECTURE_SEULE ou ETAPE_RESSERREMENT.
bool dossier_prive(const fs::path& dossier, std::error_code& erreur, std::string* etape = nullptr);
// Écrit un fichier privé sans suivre de lien (O_NOFOLLOW) : 0600, ou les droits du propriétaire du
// fichier remplacé quand ils sont moindres ; un fichier de l'utilisateur en lecture seule est refusé
// (EACCES), intact (voir `OptionsEcriture::prive`).
bool ecrire_prive(const fs::path& chemin, std::string_view contenu, std::error_code& erreur);

// Échec d'une écriture de réglages : l'étape (ETAPE_…), ce qu'elle visait et la cause du système.
struct EchecReglages {
  std::string etape;
  fs::path objet;
  std::error_code cause;
  // « <étape> : <cause>: '<objet>' », en français.
  std::string texte() const;
};
// Écrit un fichier de réglages de l'utilisateur (config.json, mcp.json…) par remplacement atomique. Privé :
// son dossier passe par `dossier_prive` et le fichier par `OptionsEcriture::prive`. Sinon le dossier est
// créé au besoin et le fichier garde son mode. Dans les deux cas un dossier ou un fichier que l'utilisateur
// a mis en lecture seule est refusé, laissé tel quel. Absent quand l'écriture est faite.
std::optional<EchecReglages> ecrire_reglages(const fs::path& chemin, std::string_view contenu, bool prive);

}  // namespace velmora::fichiers
