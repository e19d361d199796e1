// Bacs à sable des commandes : moteurs disponibles (bubblewrap, Docker, Podman, Seatbelt de macOS),
// choix d'un moteur et plan de lancement (`Preparation`) d'une ligne shell confinée.
// Rien n'est lancé ici : le plan est remis à celui qui démarre le processus.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "socle/processus.hpp"

namespace velmora::operations {

// Argument refusé (ligne vide, espace de travail qui n'est pas un dossier…).
class ErreurArgument : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Moteur, programme ou nom de moteur introuvable. De la famille des erreurs système : qui attrape
// `std::system_error` l'attrape aussi. `what()` rend le message français seul.
class ErreurIntrouvable : public std::system_error {
 public:
  explicit ErreurIntrouvable(const std::string& message)
      : std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), message),
        _message(message) {}
  const char* what() const noexcept override { return _message.c_str(); }

 private:
  std::string _message;
};

// Plan de lancement d'un processus. Tous les champs sont posés à la construction.
struct Preparation {
  // `shell` faux : le vecteur d'arguments, le premier élément nomme le programme (un nom nu est cherché
  // dans le PATH au lancement). `shell` vrai : un seul élément, la ligne donnée au shell du système.
  std::vector<std::string> args;
  bool shell = false;
  // "off" sans confinement, sinon le nom du moteur : "bwrap", "docker", "podman" ou "macos".
  std::string meta;
  // Dossier de départ ; absent : le dossier courant du programme qui lance.
  std::optional<std::filesystem::path> cwd;
  // Environnement complet ; absent : hérité tel quel.
  std::optional<processus::Environnement> env;
  // Fichiers temporaires à supprimer une fois le processus terminé.
  std::vector<std::string> cleanup;
};

// --- Disponibilité (recalculée à chaque appel, jamais d'échec) -------------------------------

bool bwrap_disponible();
bool docker_disponible();
bool podman_disponible();
// Vrai seulement quand le système s'appelle « Darwin » et que `sandbox-exec` est dans le PATH.
bool macos_sandbox_disponible();

// Les moteurs utilisables, dans l'ordre docker, podman, bwrap, macos.
std::vector<std::string> backends_disponibles();
bool sandbox_disponible();

// Moteur à utiliser : `preference` (non vide), sinon VELMORA_SANDBOX_BACKEND (non vide), sinon « auto »,
// sans blancs autour et en minuscules. Un des quatre noms : ce nom s'il est utilisable, sinon absent.
// Tout autre souhait : le premier utilisable parmi bwrap, macos, docker, podman. Jamais d'échec.
std::optional<std::string> choisir_backend(const std::optional<std::string>& preference = std::nullopt);

// --- Plans ---------------------------------------------------------------------------------

struct OptionsPreparer {
  bool network = true;                 // faux : le moteur coupe le réseau
  std::optional<std::string> backend;  // absent, vide ou « auto » : choix automatique
};

// Plan confiné d'une ligne shell dans l'espace de travail `workspace`.
// Exceptions : ErreurArgument (« commande vide », « workspace invalide: … ») ; ErreurIntrouvable (aucun
// moteur, nom inconnu, programme du moteur absent) ; erreurs de fichiers du plan macOS.
// Effets de bord : voir `_preparer_bwrap` et `_preparer_macos`.
Preparation preparer(std::string_view commande, const std::filesystem::path& workspace,
                     const OptionsPreparer& o = {});

// État à protéger dans tout bac à sable, pour l'espace de travail `racine` (absolu, liens résolus).
struct EtatProtege {
  std::filesystem::path etat;                      // <racine>/.velmora : lecture seule
  std::optional<std::filesystem::path> brouillon;  // <racine>/.velmora/scratch, vrai dossier : inscriptible
  // ~/.velmora (liens résolus), quand le dossier personnel est connu.
  std::optional<std::filesystem::path> etat_utilisateur;
  // Vrai quand ~/.velmora est dans l'espace (espace au dossier personnel ou au-dessus) : il est alors
  // caché en entier, jeton et session compris.
  bool utilisateur_dans_espace = false;
};
// Exceptions : ErreurArgument quand `<racine>/.velmora` (ou ~/.velmora dans l'espace) est un lien ou
// autre chose qu'un dossier, ou ne peut être créé.
// Effets de bord : crée `<racine>/.velmora` s'il manque, et ~/.velmora (0700) quand il est dans l'espace.
EtatProtege _etat_protege(const std::filesystem::path& racine);

// Chemins système montés en lecture seule par bubblewrap, parmi ceux qui existent sur l'hôte.
std::vector<std::string> _montages_systeme_ro();

// Plan bubblewrap. `racine` : l'espace de travail, absolu et liens résolus. `env` du plan : les cinq
// variables données à la commande (HOME, TMPDIR, PATH, LANG, TERM), seules passées à bubblewrap, pour
// qu'aucun processus du bac à sable ne tienne le reste de l'environnement du programme.
// Effets de bord et exceptions de `_etat_protege`.
Preparation _preparer_bwrap(std::string_view commande, const std::filesystem::path& racine, bool network);

// Image des conteneurs : VELMORA_SANDBOX_IMAGE (non vide) ou « python:3.12-slim », sans blancs autour.
std::string _image();
// Plan Docker ou Podman (`moteur`). Le conteneur reçoit un nom unique (« --name »), qui permet de
// l'arrêter avec `arreter_conteneur`. Effets de bord et exceptions de `_etat_protege`.
Preparation _preparer_conteneur(std::string_view commande, const std::filesystem::path& racine,
                                const std::string& moteur, bool network);
// Arrête par son nom le conteneur d'un plan Docker ou Podman (`<moteur> kill <nom>`), sans échec.
// Ne fait rien pour un autre plan. À appeler quand la commande est tuée (délai, interruption) : tuer
// le client du moteur ne suffit pas à arrêter le conteneur.
void arreter_conteneur(const Preparation& p);

// Texte du profil Seatbelt pour l'espace de travail `racine`.
std::string _profil_macos(const std::filesystem::path& racine, bool network);
// Plan macOS : profil dans un fichier temporaire privé (à supprimer après la commande, voir `cleanup`).
// Effets de bord : crée le fichier de profil et `<racine>/.vl-sandbox-home` s'il manque ; ceux de
// `_etat_protege`, qui peut aussi refuser le plan.
Preparation _preparer_macos(std::string_view commande, const std::filesystem::path& racine, bool network);

// Nom du système tel que le donne uname (« Linux », « Darwin »…). Les tests peuvent le remplacer.
std::string nom_systeme();
// Remplace le nom du système lu par `nom_systeme` (absent : revient au vrai nom). Pour les tests.
void simuler_nom_systeme(std::optional<std::string> nom);

}  // namespace velmora::operations
