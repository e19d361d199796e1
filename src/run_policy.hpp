// Politique de confirmation des commandes `run` : le mode de la session (« ask », « auto »,
// « smart »), les motifs approuvés pour la session, la lecture de la réponse de l'utilisateur, et le
// mode de départ tiré de la ligne de commande, de l'environnement et de ~/.velmora/config.json.
// Ne demande, n'affiche et n'exécute rien. Sûre entre fils : les sous-agents en parallèle consultent
// la même politique.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

inline constexpr std::array<std::string_view, 3> MODES = {"ask", "auto", "smart"};
inline constexpr std::string_view MODE_DEFAUT = "smart";

// Réponse à une confirmation.
enum class Decision { NON, OUI, TOUJOURS, MOTIF };
// La valeur texte d'une décision : « non », « oui », « toujours », « motif ».
std::string_view valeur(Decision d);

// Mode refusé par `definir_mode` : « mode inconnu: X (ask|auto|smart) ».
class ModeInconnu : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool est_mode(std::string_view mode);

class RunPolicy {
 public:
  explicit RunPolicy(std::string mode = std::string(MODE_DEFAUT));
  RunPolicy(const RunPolicy&) = delete;
  RunPolicy& operator=(const RunPolicy&) = delete;

  // Le mode courant (peut contenir une valeur hors de MODES posée par `affecter_mode`).
  std::string mode() const;
  // Affectation brute du mode, sans contrôle ni sauvegarde (`normaliser` corrige ensuite).
  void affecter_mode(std::string mode);
  // Les motifs approuvés pour la session, dans l'ordre d'approbation (copie).
  std::vector<std::string> motifs() const;

  // Remet « smart » quand le mode n'est pas l'un de MODES.
  void normaliser();
  // Vrai quand le mode n'est pas « auto » (sans correction préalable).
  bool demande_confirmation() const;
  // Vrai quand il faut confirmer `commande` avant de la lancer. Une commande vide ou blanche est
  // toujours confirmée, même en « auto ». Peut corriger le mode (`normaliser`).
  bool doit_confirmer(std::string_view commande);
  // Applique la réponse donnée pour `commande` : TOUJOURS → mode « auto » sauvegardé ; MOTIF → motif
  // ajouté pour la session. Sortie : le message d'échec de la sauvegarde (le mode ne vaut alors que
  // pour cette session), absent sinon.
  std::optional<std::string> appliquer(Decision decision, std::string_view commande);
  // Pose le mode et, sauf `persister` faux, le sauvegarde.
  // Sortie : le message d'échec de la sauvegarde, absent quand tout est enregistré (ou non demandé).
  // Exceptions : ModeInconnu quand `mode` n'est pas exactement l'un de MODES (rien ne change).
  std::optional<std::string> definir_mode(const std::string& mode, bool persister = true);
  void vider_motifs();
  // Vrai quand un motif approuvé exempte `commande` (déjà débarrassée de ses blancs aux bouts).
  bool _motif_autorise(std::string_view commande) const;

 private:
  struct Motif {
    std::string texte;
    bool litteral = false;    // la commande approuvée elle-même : comparée telle quelle
    // Commandes approuvées par ce motif qui contenaient du texte de contrôle du shell : seules ces
    // commandes identiques sont exemptées, jamais une autre ligne enchaînée que le motif couvrirait.
    std::vector<std::string> exactes;
  };
  bool _motif_autorise_verrouille(std::string_view commande) const;

  mutable std::mutex _m;
  std::string _mode;
  std::vector<Motif> _motifs;
};

// Vrai quand l'expression des commandes risquées se trouve dans `commande`.
bool commande_risquee(std::string_view commande);
// Le motif à approuver pour cette commande ; vide pour une commande blanche.
std::string motif_depuis_commande(std::string_view commande);
// Vrai quand `motif_depuis_commande` élargit la commande (joker final) au lieu de la reprendre.
bool motif_elargi(std::string_view commande);
// La réponse tapée lue comme une décision (inconnue → NON).
Decision interpreter_reponse(std::string_view texte);
// Les textes de contrôle du shell présents dans `commande`, un caractère chacun dans l'ordre
// « ; & | \n ` $ < > » (« $ » pour « $( », « \n » pour toute fin de ligne).
std::string controles_shell(std::string_view commande);

// ~/.velmora/config.json
std::filesystem::path chemin_config();
// Le mode enregistré dans config.json quand il est valide, en minuscules ; absent sinon.
std::optional<std::string> charger_mode_fichier();
// Enregistre `mode` sous `run_mode` (les autres clés gardées, écriture atomique). Un fichier existant
// illisible ou qui n'est pas du JSON n'est jamais écrasé.
// Sortie : le message d'échec (français), absent quand c'est enregistré ou que `mode` est inconnu.
std::optional<std::string> sauver_mode(const std::string& mode);

struct OptionsMode {
  bool oui_automatique = false;
  std::optional<std::string> cli_mode;
};
// Le mode de départ, toujours l'un de MODES.
std::string resoudre_mode(const OptionsMode& o = {});
// La politique de la session : mode de `resoudre_mode`, aucun motif.
std::shared_ptr<RunPolicy> fabriquer_politique(const OptionsMode& o = {});

}  // namespace velmora
