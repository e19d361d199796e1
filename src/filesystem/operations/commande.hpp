// Commandes shell de l'agent : délai effectif, préparation (confinement, python → python3), exécution
// avec arrêt du groupe de processus et sortie mise en forme (tête, queue, lignes d'erreur du milieu),
// texte du résultat et relecture de son code de sortie.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "socle/json.hpp"

#include "filesystem/operations/sandbox.hpp"

namespace velmora::operations {

// --- Délai ---------------------------------------------------------------------------------

inline constexpr int _TIMEOUT_DEFAUT = 60;  // secondes
inline constexpr int _TIMEOUT_MAX = 600;    // secondes

// Délai suggéré (secondes) d'après l'allure de la ligne : construction d'image 600, installation de
// paquets 300, compilation 300, tests 180, sinon 60.
int suggerer_delai(std::string_view command);
// Délai effectif, de 1 à 600 secondes. `timeout` peut être n'importe quelle valeur JSON : entier, décimal
// (tronqué), booléen, texte d'un entier décimal ; toute autre valeur (absente, infinie, « 1.5 »…) vaut 60.
// Une demande d'au plus 60 s est allongée quand la ligne est reconnue. Jamais d'échec.
int delai_effectif(std::string_view command, const json::Valeur& timeout = _TIMEOUT_DEFAUT);

// --- Préparation ---------------------------------------------------------------------------

struct OptionsExecution {
  std::optional<bool> sandbox;                 // vrai : confinement forcé ; faux : interdit ; absent : auto
  bool sandbox_network = true;                 // faux : réseau coupé dans le bac à sable
  std::optional<std::string> sandbox_backend;  // moteur préféré
};

// Plan de lancement d'une ligne shell tapée ou demandée, dans le dossier `base`.
// Exceptions : ErreurArgument (« commande vide ») ; ErreurIntrouvable quand le confinement est décidé et
// qu'aucun moteur n'est utilisable ; celles de `preparer`.
Preparation preparer_execution(std::string_view command, const std::filesystem::path& base,
                               const OptionsExecution& o = {});
// Confinement décidé : `demande` s'il est donné, sinon VELMORA_SANDBOX (mots vrai/faux), sinon vrai
// exactement quand un moteur est utilisable.
bool _resoudre_sandbox(std::optional<bool> demande);
// Le mot python devient python3 quand seul python3 est dans le PATH.
std::string _pour_shell(std::string_view ligne);

// Supprime les fichiers temporaires du plan ; un fichier déjà absent ou indélébile est ignoré.
void _nettoyer(const Preparation& prep);

// --- Sortie --------------------------------------------------------------------------------

inline constexpr std::size_t _TETE = 3500;   // caractères gardés au début d'une longue sortie
inline constexpr std::size_t _QUEUE = 3500;  // caractères gardés à la fin
inline constexpr std::size_t MAX_LIGNES_ERREUR = 40;
// Une ligne d'erreur du milieu plus longue (en octets) est coupée et finit par « … ».
inline constexpr std::size_t MAX_LIGNE = 16384;

// Sortie standard puis erreurs, séparées par un saut de ligne quand les deux sont présentes.
std::string _joindre(std::optional<std::string_view> sortie, std::optional<std::string_view> erreurs);
// Mise en forme d'un texte déjà décodé : (texte, tronqué).
std::pair<std::string, bool> _observer(std::string_view sortie);

// Lecture au fil de l'eau des deux flux d'une commande, en mémoire bornée : décodage UTF-8 (séquences
// invalides → U+FFFD), CR LF et CR seuls → LF, puis, à la fin, `_observer(_joindre(sortie, erreurs))`
// sans jamais garder le milieu d'une longue sortie (seules ses lignes d'erreur candidates sont gardées).
class ObservateurSortie {
 public:
  // `flux` : 1 pour la sortie standard, 2 pour les erreurs.
  void ajouter(int flux, std::string_view octets);
  // Termine les deux flux et rend (texte mis en forme, tronqué).
  std::pair<std::string, bool> terminer();

  class Flux {
   public:
    // `normaliser` : CR LF et CR seuls deviennent LF (texte brut d'un tube).
    explicit Flux(bool normaliser = true) : _normaliser(normaliser) {}
    Flux(const Flux&) = delete;
    Flux& operator=(const Flux&) = delete;
    void ajouter(std::string_view octets);
    void finir();
    std::size_t total() const { return _total; }
    // Les `n` premiers (derniers) caractères, `n` <= 3500.
    std::string debut(std::size_t n) const;
    std::string dernier(std::size_t n) const;
    // Le flux entier (valable quand il compte au plus 7000 caractères).
    std::string tout() const { return _tete + _fin; }
    const std::vector<const std::string*>& candidats() const { return _candidats; }

   private:
    void _texte(std::string_view t);
    void _continuer_ligne(std::string_view p);
    void _finir_ligne();
    void _chercher_bloc(std::string_view bloc);
    void _ajouter_candidat(std::string_view ligne, bool coupee);

    bool _normaliser;
    std::string _attente;  // début de séquence UTF-8 incomplète
    bool _cr = false;      // le dernier caractère lu était un CR
    std::string _tete;
    std::size_t _n_tete = 0;
    std::string _fin;      // ce qui suit la tête (élagué aux 3500 derniers caractères)
    std::size_t _total = 0;
    std::string _ligne;    // ligne en cours (au plus MAX_LIGNE octets)
    bool _ligne_longue = false;
    bool _ligne_erreur = false;
    std::string _fenetre;  // derniers caractères d'une ligne longue
    std::unordered_map<std::string, std::size_t> _comptes;
    std::vector<const std::string*> _candidats;
    std::size_t _octets_candidats = 0;
  };

 private:
  std::array<Flux, 2> _flux;
};

// --- Exécution -----------------------------------------------------------------------------

struct OptionsRun {
  std::optional<std::filesystem::path> base;   // dossier de travail ; absent : le dossier courant
  json::Valeur timeout = _TIMEOUT_DEFAUT;  // délai demandé (voir `delai_effectif`)
  std::optional<bool> sandbox;
  bool sandbox_network = true;
  std::optional<std::string> sandbox_backend;
};

// Lance une ligne shell pour l'agent et rend son résultat (objet ordonné) :
//   terminée : command, cwd, exit_code, output, truncated, sandbox ;
//   délai dépassé : error « délai dépassé », command, timeout, output, truncated (vrai), sandbox ;
//   lancement impossible : error, command, sandbox ; plan impossible : error, command, sandbox « unavailable » ;
//   ligne vide : error « commande vide ».
// Entrée standard : /dev/null. L'enfant mène sa propre session ; au délai tout son groupe est tué
// (et le conteneur d'un plan Docker/Podman arrêté par son nom). Bloque jusqu'à la fin. Jamais d'échec
// pour une commande qui échoue ; la sortie est toujours décodée (U+FFFD).
json::Valeur run_command(std::string_view command, const OptionsRun& o = {});

// Tient le groupe d'une commande inscrit (`inscrire`, au lancement) jusqu'à sa destruction, exception
// comprise : `terminer_commandes_en_cours` le vise entre-temps.
class InscriptionCommande {
 public:
  InscriptionCommande() = default;
  InscriptionCommande(const InscriptionCommande&) = delete;
  InscriptionCommande& operator=(const InscriptionCommande&) = delete;
  ~InscriptionCommande();
  void inscrire(pid_t groupe);

 private:
  pid_t _groupe = -1;
};

// Fin du programme : tue (SIGKILL) le groupe de chaque commande encore en cours (celles de
// `run_command` et les groupes inscrits par `InscriptionCommande`) ; `run_command` rend alors la main
// comme pour une commande tuée. Ce n'est pas une annulation de l'agent : rien d'autre ne l'appelle.
// Sortie : le nombre de groupes visés. Jamais d'échec.
std::size_t terminer_commandes_en_cours();

// --- Texte du résultat ---------------------------------------------------------------------

// « exit_code: N », saut de ligne, puis le JSON d'une ligne quand le résultat a `exit_code` ; sinon le JSON seul.
std::string formater_run(const json::Valeur& resultat);
// Code de sortie lu dans un texte de résultat d'outil (première ligne « exit_code: », sinon membre
// `exit_code` de l'objet JSON) ; absent sinon. Jamais d'échec.
std::optional<std::int64_t> exit_code_depuis(std::optional<std::string_view> texte);

}  // namespace velmora::operations
