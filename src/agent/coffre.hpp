// Coffre du jeton de session cloud : le magasin de secrets du système (trousseau macOS, gestionnaire
// d'identifiants Windows, Secret Service de Linux par `secret-tool`), sinon le fichier privé
// ~/.velmora/cloud-token. Aucun état entre deux appels : tout est recherché à chaque opération.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#define VELMORA_WINAPI __stdcall
#else
#define VELMORA_WINAPI
#endif

namespace velmora::coffre {

// Identité de l'entrée dans les magasins du système.
inline constexpr const char* SERVICE = "velmora";
inline constexpr const char* COMPTE = "cloud-session";
inline constexpr const char* _CIBLE_WINDOWS = "velmora/cloud-session";

// --- Opérations publiques ------------------------------------------------

// Range le jeton (blancs retirés aux deux bouts) dans le magasin du système, sinon dans le fichier.
// Un jeton vide, ou qui contient un saut de ligne ou un NUL, est ignoré (rien n'est écrit ni effacé).
// Exceptions : std::filesystem::filesystem_error quand le fichier de repli ne peut être écrit (le message
// nomme le chemin, jamais le jeton).
void enregistrer_jeton(std::string_view token);
// Le jeton rangé, ou le texte vide. N'échoue jamais.
std::string lire_jeton();
// Efface le jeton du magasin du système et le fichier de repli. N'échoue jamais.
void effacer_jeton();

// --- Choix du magasin ----------------------------------------------------

// « file », « macos », « windows » ou « linux », décidé à chaque appel.
std::string _mode();
// Partie pure du choix : `reglage` est VELMORA_SECRET_STORE (vide si absent), `systeme` le nom du système
// (« Darwin », « Windows », « Linux »…), `secret_tool` dit si `secret-tool` est dans le PATH.
std::string _mode_pour(std::string_view reglage, std::string_view systeme, bool secret_tool);
bool _utiliser_natif();
bool _natif_ecrire(const std::string& token);
std::string _natif_lire();
void _natif_effacer();

// --- Fichier de repli ----------------------------------------------------

std::filesystem::path _chemin_fichier();
// Dossier créé puis mis en 0700 (échec du mode ignoré) ; fichier 0600 forcé, sans suivre de lien.
void _ecrire_fichier(std::string_view token);
// Contenu du fichier, blancs retirés ; vide s'il ne peut être lu ou n'est pas de l'UTF-8 valide.
std::string _lire_fichier();
void _effacer_fichier();

// --- Secret Service (Linux, commande `secret-tool`) ----------------------

// Échéance de chaque `secret-tool` (8 s).
inline constexpr std::chrono::milliseconds DELAI_SECRET_TOOL{8000};
// Vecteurs d'arguments de `secret-tool` pour « store », « lookup » et « clear ». Le jeton n'y est jamais.
std::vector<std::string> _argv_secret_tool(std::string_view operation);
// `delai` : échéance de la commande, tuée et attendue quand elle la dépasse.
bool _linux_ecrire(const std::string& token, std::chrono::milliseconds delai = DELAI_SECRET_TOOL);
std::string _linux_lire(std::chrono::milliseconds delai = DELAI_SECRET_TOOL);
void _linux_effacer(std::chrono::milliseconds delai = DELAI_SECRET_TOOL);

// --- Trousseau macOS (Security.framework, chargé à chaque opération) -----

using OSStatus32 = std::int32_t;
struct FonctionsSecurity {
  OSStatus32 (*SecKeychainAddGenericPassword)(void* trousseau, std::uint32_t l_service, const char* service,
                                              std::uint32_t l_compte, const char* compte,
                                              std::uint32_t l_mdp, const void* mdp, void** element);
  OSStatus32 (*SecKeychainFindGenericPassword)(void* trousseau, std::uint32_t l_service, const char* service,
                                               std::uint32_t l_compte, const char* compte,
                                               std::uint32_t* l_mdp, void** mdp, void** element);
  OSStatus32 (*SecKeychainItemFreeContent)(void* attributs, void* donnees);
  OSStatus32 (*SecKeychainItemDelete)(void* element);
  // Chargé depuis CoreFoundation au moment de libérer une référence.
  std::function<void(void*)> CFRelease;
};
// Erreur système « Security.framework introuvable » quand le cadriciel manque.
struct ErreurSecurity : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Charge Security.framework (et CoreFoundation pour CFRelease). Exceptions : ErreurSecurity.
FonctionsSecurity _security();
// Le chargeur du cadriciel que prennent les opérations du trousseau : `_security`, sauf en test, où un
// faux exerce leur logique hors de macOS.
using ChargeurSecurity = FonctionsSecurity (*)();

struct ResultatRecherche {
  OSStatus32 status = 0;
  std::uint32_t longueur = 0;
  void* donnees = nullptr;
  void* element = nullptr;
};
ResultatRecherche _macos_trouver(const FonctionsSecurity& lib);
// Exceptions : ErreurSecurity.
bool _macos_ecrire(const std::string& token, ChargeurSecurity charger = _security);
// Exceptions : ErreurSecurity ; std::runtime_error quand l'entrée n'est pas de l'UTF-8 valide.
std::string _macos_lire(ChargeurSecurity charger = _security);
void _macos_effacer(ChargeurSecurity charger = _security);

// --- Gestionnaire d'identifiants Windows (advapi32) ----------------------

struct _FILETIME {
  std::uint32_t dwLowDateTime;
  std::uint32_t dwHighDateTime;
};
// Enregistrement CREDENTIALW de Win32, membres dans l'ordre publié.
struct _CREDENTIALW {
  std::uint32_t Flags;
  std::uint32_t Type;
  char16_t* TargetName;
  char16_t* Comment;
  _FILETIME LastWritten;
  std::uint32_t CredentialBlobSize;
  unsigned char* CredentialBlob;
  std::uint32_t Persist;
  std::uint32_t AttributeCount;
  void* Attributes;
  char16_t* TargetAlias;
  char16_t* UserName;
};
inline constexpr std::uint32_t CRED_TYPE_GENERIC = 1;
inline constexpr std::uint32_t CRED_PERSIST_LOCAL_MACHINE = 2;

struct FonctionsAdvapi {
  int(VELMORA_WINAPI* CredWriteW)(_CREDENTIALW* credential, std::uint32_t flags);
  int(VELMORA_WINAPI* CredReadW)(const char16_t* cible, std::uint32_t type, std::uint32_t flags,
                                 _CREDENTIALW** credential);
  void(VELMORA_WINAPI* CredFree)(void* tampon);
  int(VELMORA_WINAPI* CredDeleteW)(const char16_t* cible, std::uint32_t type, std::uint32_t flags);
};
struct ErreurAdvapi : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Charge advapi32 (Windows seulement). Exceptions : ErreurAdvapi ailleurs ou quand il manque.
FonctionsAdvapi _advapi32();
// Le chargeur d'advapi32 que prennent les opérations Windows : `_advapi32`, sauf en test.
using ChargeurAdvapi = FonctionsAdvapi (*)();

// Partie pure de l'écriture : l'enregistrement rempli pour `octets` (UTF-8 du jeton, suivi d'un zéro
// non compté), pointant dans `cible`, `compte`, `commentaire` et `octets`, qui doivent lui survivre.
_CREDENTIALW _credential_pour(std::u16string& cible, std::u16string& compte, std::u16string& commentaire,
                              std::string& octets);
// Exceptions : ErreurAdvapi ; std::runtime_error (lecture) quand l'entrée n'est pas de l'UTF-8 valide.
bool _windows_ecrire(const std::string& token, ChargeurAdvapi charger = _advapi32);
std::string _windows_lire(ChargeurAdvapi charger = _advapi32);
void _windows_effacer(ChargeurAdvapi charger = _advapi32);

}  // namespace velmora::coffre
