// McpManager : la face synchrone des connexions MCP. Il lit la configuration fusionnée, connecte
// chaque serveur activé sur la boucle d'arrière-plan « velmora-mcp », garde un statut par serveur et
// les outils des serveurs connectés, et laisse n'importe quel fil appeler un outil en attendant son
// texte. Chaque attente est bornée ; un délai dépassé ne termine que l'attente de l'appelant.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "socle/json.hpp"

#include "mcp/acceptation.hpp"
#include "mcp/boucle.hpp"
#include "mcp/config.hpp"
#include "mcp/enregistrements.hpp"

namespace velmora::mcp {

class ClientSession;

// Une connexion vivante.
struct Runtime {
  std::string name;
  std::shared_ptr<ClientSession> session;  // fermer la session ferme le transport (et l'enfant)
  std::vector<McpToolInfo> tools;

  // La faute pour laquelle le transport a arrêté le serveur après sa connexion (vide : aucune) ; notée
  // sur le fil de la boucle, lue par n'importe quel fil.
  void noter_panne(const std::string& cause);
  std::string panne() const;

 private:
  mutable std::mutex _panne_m;
  std::string _panne;
};

// Délai d'attente dépassé dans `_run` (son texte est celui que rapportent statuts et appels).
class DelaiMcp : public std::runtime_error {
 public:
  explicit DelaiMcp(double secondes);
};

// Interruption des attentes de connexion (`start`, `reload`), levée depuis n'importe quel fil.
class Interrupteur {
 public:
  // Interrompt l'attente inscrite et toutes les suivantes, jusqu'à `baisser`.
  void lever();
  void baisser();
  bool levee() const;
  // Inscrit le réveil de l'attente en cours (vide : plus aucune) ; rend vrai si l'interruption est
  // déjà levée.
  bool inscrire(std::function<void()> reveil);

 private:
  mutable std::mutex _m;
  bool _levee = false;
  std::function<void()> _reveil;
};

// Objet d'erreur d'un appel d'outil : {"error": "<message>"} sur une ligne.
std::string objet_erreur(const std::string& message);

// Schéma d'entrée d'un outil sous forme d'objet (absent ou non objet : objet vide).
json::Valeur _schema_dict(const json::Valeur& schema);

// Décision sur le fichier `mcp.json` de l'espace quand il déclare au moins un serveur activé :
// absente, ses serveurs démarrent ; sinon ils sont sautés, la ligne de `ligne_refus` (avec ce recours)
// s'ajoute aux avertissements et ils restent listés « en attente d'acceptation ». Peut poser une
// question à l'utilisateur (au rechargement, appelée sous le verrou du gestionnaire).
using Accord = std::function<std::optional<Recours>(const FichierEspace&)>;

// État d'un serveur d'un fichier d'espace sauté faute d'acceptation (son `error` dit comment accepter).
inline constexpr std::string_view ETAT_EN_ATTENTE = "en attente d'acceptation";

// Les serveurs d'un fichier d'espace sauté au dernier démarrage ou rechargement.
struct Attente {
  Serveurs serveurs = Serveurs::object();  // les entrées du fichier, dans son ordre (vide : rien d'attendu)
  std::string recours;                     // comment l'accepter (`texte_recours`)
};

class McpManager {
 public:
  // Délais des attentes, en secondes.
  struct Delais {
    double connexion = 90.0;    // par serveur, au démarrage et au rechargement
    double deconnexion = 30.0;  // fermeture de toutes les connexions
    double appel = 120.0;       // un appel d'outil (valeur par défaut de `call_tool`)
  };

  McpManager();
  // `paquet_ac` : paquet d'AC (PEM ou chemin) qui vérifie les serveurs HTTPS ; absent : celui du système.
  explicit McpManager(Delais delais, std::optional<std::string> paquet_ac = std::nullopt);
  // Arrête le gestionnaire (aucun enfant ne reste).
  ~McpManager();
  McpManager(const McpManager&) = delete;
  McpManager& operator=(const McpManager&) = delete;

  // Reçoit chaque ligne de l'erreur standard d'un serveur stdio : son nom, puis la ligne, caractères de
  // contrôle déjà rendus visibles (`texte::assainir`). Appelé sur le fil de la boucle. Sans puits
  // installé, la ligne va sur l'erreur standard du programme, précédée du nom du serveur.
  using PuitsErreurs = std::function<void(const std::string& serveur, const std::string& ligne)>;
  void sur_erreurs_serveurs(PuitsErreurs puits);

  // Retient l'espace (absent ou vide : aucun), lance la boucle et connecte tout à nouveau.
  // Sortie : une ligne d'avertissement par serveur en échec (« MCP « nom » : … »). Une interruption
  // (`interrompre`) arrête l'attente : le serveur en cours et les suivants ne sont pas démarrés
  // (statut « error », « connexion interrompue »).
  std::vector<std::string> start(const std::optional<std::string>& workspace = std::nullopt);
  // Déconnecte tout (échecs ignorés), oublie connexions et statuts, arrête la boucle.
  void stop();
  // Arrêt pour la sortie du programme, borné par `grace` et non par le délai de fermeture : chaque
  // enfant et son groupe reçoivent SIGTERM, puis SIGKILL après `grace` ; rien n'est annoncé aux
  // serveurs HTTP. N'attend pas un `start` ou un `reload` en cours (son attente prend fin). Depuis
  // n'importe quel fil, mais pas depuis un gestionnaire de signal.
  void stop_rapide(std::chrono::milliseconds grace = std::chrono::milliseconds(500));
  // Interrompt l'attente d'un `start` ou d'un `reload` en cours, depuis n'importe quel fil (Ctrl-C,
  // Échap) ; le serveur qui se connectait est fermé, son enfant arrêté. Sans effet hors de ces appels.
  void interrompre();
  // Remplace l'espace quand il est donné ; démarre si besoin, sinon reconnecte tout.
  std::vector<std::string> reload(const std::optional<std::string>& workspace = std::nullopt);
  // Comme `reload` avec cet espace (absent : garde l'espace retenu).
  std::vector<std::string> set_workspace(const std::optional<std::string>& workspace);

  std::optional<std::filesystem::path> workspace() const;
  std::vector<std::string> warnings() const;
  // Copie de la configuration fusionnée lue au dernier démarrage ou rechargement.
  Serveurs config() const;
  // Les statuts dans l'ordre de `config`, puis ceux des serveurs en attente d'acceptation (état
  // `ETAT_EN_ATTENTE` pour ceux qui démarreraient, « disabled » pour les autres). Un serveur connecté
  // que son transport a arrêté depuis pour une faute (message trop gros) est en « error », avec la faute.
  std::vector<McpServerStatus> statuses() const;
  // Les serveurs du fichier de l'espace sautés faute d'acceptation, absents de `config`.
  Attente en_attente() const;
  // Outils des serveurs connectés (de `server` seul quand il est donné et non vide). Un serveur que son
  // transport a arrêté pour une faute (statut « error ») n'en offre plus aucun jusqu'au rechargement.
  std::vector<McpToolInfo> tools(const std::optional<std::string>& server = std::nullopt) const;
  // Vrai quand `server` est connecté et offre ses outils (il n'est pas en « error »).
  bool offre_outils(const std::string& server) const;
  // Appelle un outil ; rend son texte (voir `_formater_resultat`) ou un objet d'erreur. Ne lève jamais
  // pour une faute du serveur ; attend au plus `timeout` secondes (par défaut `Delais::appel`).
  std::string call_tool(const std::string& server, const std::string& name,
                        const std::optional<json::Valeur>& arguments = std::nullopt,
                        std::optional<double> timeout = std::nullopt);
  // Appelle l'outil dont le nom qualifié est `qualified` (le premier dans l'ordre de `tools`).
  std::string call_qualified(const std::string& qualified,
                             const std::optional<json::Valeur>& arguments = std::nullopt);

  bool started() const;

  // Installe la décision sur le fichier de l'espace. Sans elle, seul un fichier déjà accepté dans les
  // réglages de l'utilisateur démarre ses serveurs (`est_accepte`), sinon `ligne_refus`.
  void definir_accord(Accord accord);
  // La décision installée (ou celle par défaut) sur `f`, sans rien démarrer : pour une commande qui
  // copierait ou activerait un de ses serveurs. Peut poser la question ; n'est pas appelée sous le verrou.
  std::optional<Recours> admettre(const FichierEspace& f) const;

 private:
  std::vector<std::string> _reload_locked();
  // Connecte un serveur activé : son statut, et sa connexion dans `_runtimes` ; lève InterruptionMcp.
  void _connecter(const std::string& nom, const json::Valeur& cfg, McpServerStatus& st);
  // Serveurs à connecter : ceux de l'utilisateur, puis ceux de l'espace quand l'accord les admet.
  Serveurs _serveurs_admis(const std::optional<std::filesystem::path>& ws);
  void _ensure_loop();
  void _stop_loop();
  // Ferme toutes les connexions (attente bornée par `Delais::deconnexion`, échecs ignorés) et oublie
  // serveurs et états.
  void _detacher_tout();
  std::shared_ptr<Boucle> _boucle_courante() const;
  void _retenir_workspace(const std::optional<std::string>& workspace);

  Delais _delais;
  std::optional<std::string> _paquet_ac;
  mutable std::recursive_mutex _lock;
  mutable std::mutex _etat_m;    // `_workspace` et `_warnings`, lus sans `_lock`
  mutable std::mutex _boucle_m;  // `_loop`, démarrée au besoin par des fils sans `_lock`
  std::optional<std::filesystem::path> _workspace;
  Serveurs _config = Serveurs::object();
  std::vector<std::shared_ptr<Runtime>> _runtimes;  // ordre de connexion
  std::vector<McpServerStatus> _statuses;            // ordre de `_config`, puis ceux de `_attente`
  Attente _attente;
  std::shared_ptr<Boucle> _loop;
  bool _started = false;
  std::vector<std::string> _warnings;
  Interrupteur _interrupteur;
  // Le puits des lignes d'erreur, partagé avec les transports (qui peuvent survivre au gestionnaire).
  struct Puits {
    std::mutex m;
    PuitsErreurs f;
  };
  std::shared_ptr<Puits> _puits = std::make_shared<Puits>();
  Accord _accord;
};

}  // namespace velmora::mcp
