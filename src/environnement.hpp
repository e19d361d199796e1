// Chargeur du fichier `.env` : le premier fichier `.env` trouvé du dossier courant vers la racine
// (celui du dossier du programme excepté) remplit les variables d'environnement encore absentes.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora {

// Posé quand un appel de `load_env` s'est achevé (fichier chargé ou non) ; jamais remis à faux par le
// programme (les tests le remettent à faux pour rejouer un chargement).
inline std::atomic<bool> _LOADED{false};

// Clés qu'un fichier `.env` ne peut pas poser : elles baisseraient la sûreté ou détourneraient les
// identifiants et les mises à jour. Elles restent lues depuis le vrai environnement.
inline constexpr std::string_view CLES_ENV_REFUSEES[] = {
    "VELMORA_YES",         "VELMORA_CONFIRM_RUN",     "VELMORA_RUN_MODE",        "VELMORA_SANDBOX",
    "VELMORA_SANDBOX_BACKEND", "VELMORA_SANDBOX_NETWORK", "VELMORA_SANDBOX_IMAGE", "VELMORA_CLOUD_URL",
    "VELMORA_CLOUD_TOKEN", "VELMORA_SECRET_STORE",    "VELMORA_MANIFEST_URL",    "VELMORA_GITHUB_REPO",
    "HOME",
};

// Charge le fichier `.env` une fois par processus.
// Sortie : le chemin du fichier choisi (même s'il n'a pas pu être lu), absent quand aucun candidat n'est
// un fichier ordinaire ou quand un appel précédent s'est achevé.
// Effets de bord : pose les variables absentes de l'environnement ; pose `_LOADED` ; une ligne sur la
// sortie d'erreur pour chaque clé refusée (CLES_ENV_REFUSEES) que le fichier aurait posée.
std::optional<std::filesystem::path> load_env();

// Les candidats `<dossier>/.env` du dossier courant (liens résolus) jusqu'à la racine, le plus proche
// d'abord, sans doublon (comparés par leur chemin aux liens résolus) et sans celui du dossier du programme.
std::vector<std::filesystem::path> _candidate_env_files();

// Le `.env` du dossier qui contient l'exécutable en cours (liens résolus), le nom joint non résolu.
std::filesystem::path _product_env();

// Lit `path` et pose chaque variable valide encore absente de l'environnement. Un fichier illisible ou
// qui n'est pas de l'UTF-8 valide ne pose rien, sans message.
void _parse_env_file(const std::filesystem::path& path);

}  // namespace velmora
