// L'agent : une conversation (prompt système, historique, client du modèle, registre d'outils, plan)
// qui répond à une requête par des tours d'appels au modèle et d'exécutions d'outils, avec budgets,
// allègement de l'historique, détection des lots répétés, reprises et annulation.
//
// Un seul fil possède l'agent : il le construit, lance `ask` (sur un fil de travail dans les modes
// interactifs) et fait tous les changements entre deux requêtes. `cancel` est la seule opération
// appelée d'un autre fil pendant une requête ; les clients, les rappels et l'événement d'annulation
// s'échangent par des pointeurs partagés lus et remplacés entiers sous un court verrou.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "socle/json.hpp"

#include "agent/annulation.hpp"
#include "agent/erreurs_modele.hpp"
#include "agent/fournisseur.hpp"
#include "agent/historique.hpp"
#include "agent/messages.hpp"
#include "agent/plan.hpp"
#include "agent/registre.hpp"
#include "agent/voisins.hpp"
#include "socle/reglages.hpp"

namespace velmora {

// --- Réglages ------------------------------------------------------------------

// Un réglage entier de l'agent qui n'est pas un entier décimal : le programme doit s'arrêter avec le
// statut 1 en montrant ce message (qui nomme la variable et le texte fautif).
using reglages::ReglageInvalide;

struct ReglagesAgent {
  std::string DEFAULT_MODEL = "ministral-3:3b";
  std::string DEFAULT_HOST = "http://127.0.0.1:11434";
  std::int64_t MAX_TOOL_ROUNDS = 40;
  std::int64_t MAX_MALFORMED_RETRIES = 3;
  std::int64_t MAX_CONTEXT_RETRIES = 3;
  std::int64_t CONTEXT_CHAR_BUDGET = 500000;
  std::int64_t ASK_CHAR_BUDGET = 0;
  std::int64_t MAX_MESSAGES_ENVOI = 320;
};

// Lit les réglages dans l'environnement tel qu'il est (sans rien retenir).
// Exceptions : ReglageInvalide.
ReglagesAgent lire_reglages_agent();
// Les réglages du processus : lus une seule fois, après le chargement du `.env` (`load_env`).
// À appeler tôt au démarrage ; l'échec remonte jusqu'à `main`, qui sort avec le statut 1.
// Exceptions : ReglageInvalide (à chaque appel tant que la lecture échoue).
const ReglagesAgent& reglages_agent();
inline const std::string& DEFAULT_MODEL() { return reglages_agent().DEFAULT_MODEL; }
inline const std::string& DEFAULT_HOST() { return reglages_agent().DEFAULT_HOST; }
inline std::int64_t MAX_TOOL_ROUNDS() { return reglages_agent().MAX_TOOL_ROUNDS; }
inline std::int64_t CONTEXT_CHAR_BUDGET() { return reglages_agent().CONTEXT_CHAR_BUDGET; }
inline std::int64_t ASK_CHAR_BUDGET() { return reglages_agent().ASK_CHAR_BUDGET; }

// --- Rappels et partage entre fils -----------------------------------------------

// Un pointeur partagé lu et remplacé entier sous un court verrou : qui le lit garde l'objet vivant
// tant qu'il s'en sert.
template <class T>
class Partage {
 public:
  Partage() = default;
  explicit Partage(std::shared_ptr<T> p) : _p(std::move(p)) {}
  std::shared_ptr<T> get() const {
    std::lock_guard l(_m);
    return _p;
  }
  void set(std::shared_ptr<T> p) {
    std::lock_guard l(_m);
    _p.swap(p);
  }

 private:
  mutable std::mutex _m;
  std::shared_ptr<T> _p;
};

// Un rappel facultatif : vide quand il est absent.
template <class F>
class Rappel : public Partage<const F> {
 public:
  Rappel() = default;
  Rappel(F f) { this->set(std::move(f)); }  // NOLINT : conversion voulue
  void set(F f) { Partage<const F>::set(f ? std::make_shared<const F>(std::move(f)) : nullptr); }
  Rappel& operator=(F f) {
    set(std::move(f));
    return *this;
  }
};

// Garde tenue autour d'un appel au modèle (l'indicateur d'attente) : construite avant l'appel,
// détruite après, quoi qu'il arrive ; son destructeur ne doit pas lever.
struct Garde {
  virtual ~Garde() = default;
};
// La garde qui ne fait rien.
struct _Rien : Garde {};

using OnThinking = std::function<std::unique_ptr<Garde>()>;
// phase (« start » avec l'objet des arguments, « end » avec le texte du résultat), nom, données.
using OnTool = std::function<void(const std::string& phase, const std::string& nom,
                                  const json::Valeur& data)>;
using OnStatus = std::function<void(const std::string& ligne)>;
// Faux refuse l'appel.
using OnBeforeTool = std::function<bool(const std::string& nom, const json::Valeur& args)>;

// La requête a été coupée par `cancel` : toujours « requête interrompue ».
class AgentInterrupted : public std::runtime_error {
 public:
  AgentInterrupted() : std::runtime_error("requête interrompue") {}
};

// --- Agent -----------------------------------------------------------------------

struct OptionsAgent {
  std::optional<std::string> model{};               // défaut : DEFAULT_MODEL
  std::optional<std::string> host{};                // défaut : DEFAULT_HOST
  std::optional<std::string> system{};              // défaut : le prompt court
  std::shared_ptr<Tools> tools{};                   // défaut : un registre vide
  std::optional<std::string> workspace{};           // défaut : détecté
  std::optional<std::int64_t> max_rounds{};         // défaut : MAX_TOOL_ROUNDS
  std::optional<std::int64_t> context_char_budget{};
  std::optional<std::int64_t> ask_char_budget{};
  ProviderPtr client{};                             // absent : l'agent crée et possède ses clients
  OnThinking on_thinking{};
  OnTool on_tool{};
  OnStatus on_status{};
  OnBeforeTool on_before_tool{};
  bool read_only = false;
  std::optional<bool> sandbox{};
  bool sandbox_network = true;
  std::optional<std::string> sandbox_backend{};
  std::shared_ptr<mcp::McpManager> mcp{};
  std::shared_ptr<const Voisins> voisins{};         // défaut : voisins_par_defaut()
};

inline constexpr const char* SYSTEME_DEFAUT = "Tu es un agent utile. Réponds en français.";

// Textes ajoutés à l'historique par la boucle.
inline constexpr const char* _JSON_CASSE =
    "Ton dernier appel d'outil n'était pas du JSON valide. Rappelle l'outil via l'API native, avec des "
    "arguments courts.";
inline constexpr const char* _BUDGET =
    "Budget de tours atteint. N'appelle plus d'outil. Résume en français ce qui est fait et ce qui "
    "reste, en ne citant que des chemins déjà renvoyés par un outil.";
inline constexpr const char* _BUDGET_ASK =
    "La fenêtre de contexte est pleine. Résume en français où tu en es, ce qui est déjà solide, et la "
    "suite priorisée — sans abandonner le fil de la demande.";
inline constexpr const char* _REPONSE_VIDE = "Ta réponse est vide. Appelle un outil ou réponds en français.";
inline constexpr const char* _RELANCE_INSTALL =
    "Une dépendance ou un binaire manque encore (voir le dernier run). Installe-le immédiatement avec "
    "run (pip / npm / brew / apt selon le cas), puis réessaie. N'abandonne pas et ne demande pas de "
    "coller le contenu.";
inline constexpr const char* _RELANCE =
    "Des fichiers ont été modifiés et aucune commande n'a réussi depuis. Lance la vérification "
    "appropriée avec run, ou dis pourquoi elle est impossible.";
inline constexpr const char* _RELANCE_PLAN =
    "Des todos sont encore pending ou in_progress. Mets à jour le plan (todo_write), termine l'étape "
    "en cours, ou justifie pourquoi tu conclus maintenant.";
inline constexpr const char* _DEJA = "résultat déjà obtenu, passe à l'étape suivante ou conclus";
inline constexpr const char* _HINT_INSTALL =
    "[Velmora] Dépendance ou binaire manquant. Installe maintenant avec run puis réessaie la commande "
    "d'origine : Python → `python -m pip install <paquet>` ; Node → `npm install <paquet>` ; binaire → "
    "`brew install …` / `apt-get install …` ou une lib équivalente dans le workspace (ex. PDF → `pip "
    "install pypdf`). N'abandonne pas.";

// Signature d'un lot d'appels : (nom, arguments en JSON aux clés triées), dans l'ordre des appels.
using Signature = std::vector<std::pair<std::string, std::string>>;

class Agent {
 public:
  explicit Agent(OptionsAgent o = {});
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Construit un agent sur l'espace détecté puis installe ses outils et son prompt.
  static std::shared_ptr<Agent> files(OptionsAgent o = {});

  // Reconstruit le registre (outils de fichiers, du plan, `task` et MCP hors sous-agent) et le prompt
  // système ; avec `oublier`, vide aussi le plan et la conversation.
  void recharger_fichiers(bool oublier = false);
  // Oublie la conversation, le plan et l'état de requête ; garde les outils et le prompt.
  void reset();
  // Déplace l'agent dans un autre dossier (« ~ » développé, absolu, liens résolus), recharge les
  // outils et le prompt, oublie la conversation.
  void set_workspace(const std::string& path);
  // Rend actif le client cloud (vrai) ou local (faux).
  void set_client(bool cloud = false);
  // Arrête la requête en cours (depuis n'importe quel fil) : annule son tour cloud et, quand l'agent
  // possède ses clients, ferme le client actif (l'appel en cours échoue) et en crée de nouveaux.
  void cancel();
  // Répond à une requête. Une seule requête à la fois : une autre attend la fin de la précédente.
  // Exceptions : AgentInterrupted (l'historique revient où il était) ; l'échec non repris d'un appel
  // au modèle ; l'échec d'une opération appelée.
  std::string ask(const std::string& message);

  // Le fournisseur actif, et les deux fournisseurs (leur `list` sert aux affichages).
  ProviderPtr client() const { return _client.get(); }

  // --- Champs (lisibles entre deux requêtes) ---
  std::string model;
  std::string _host;
  std::string workspace;
  std::shared_ptr<Tools> tools;
  std::int64_t max_rounds;
  std::int64_t context_char_budget;
  std::int64_t ask_char_budget;
  bool read_only;
  std::optional<bool> sandbox;
  bool sandbox_network;
  std::optional<std::string> sandbox_backend;
  std::shared_ptr<mcp::McpManager> _mcp;
  std::atomic<bool> _owns_client;
  Partage<ModelProvider> _local_client;
  Partage<ModelProvider> _cloud_client;
  Partage<ModelProvider> _client;
  std::atomic<bool> _cloud{false};
  std::string _system;
  Rappel<OnThinking> on_thinking;
  Rappel<OnTool> on_tool;
  Rappel<OnStatus> on_status;
  Rappel<OnBeforeTool> on_before_tool;
  // L'événement d'annulation, partagé avec les sous-agents (lu à chaque usage, jamais gardé).
  Partage<Annulation> _cancel;
  const std::shared_ptr<Plan> plan;
  bool _est_sous_agent = false;
  std::atomic<std::int64_t> _chars_envoyes{0};
  // État de la requête.
  std::string _demande;
  std::vector<std::string> _modifies;
  std::string _dernier_run;
  bool _mutation = false;
  bool _run_vert = false;
  bool _dependance_manquante = false;
  std::vector<std::string> _crees;
  std::set<Signature> _vus;
  std::int64_t _repetitions = 0;
  // Tour cloud.
  std::atomic<bool> _tour_ouvert{false};
  std::optional<std::string> _tour_id() const;
  Historique history;
  const std::shared_ptr<const Voisins> voisins;

  // --- Opérations internes (publiques pour les tests et les voisins) ---
  void _vider_etat();
  void _annulation() const;
  std::string _boucle(std::uint64_t id_debut);
  json::Valeur _appeler_modele(bool avec_outils = true);
  static Signature _signature_appels(const Appels& appels);
  void _executer(const Appels& appels);
  std::string _enrichir_run(const std::string& resultat, const json::Valeur& args);
  void _noter_resultat(const std::string& nom, const std::string& resultat);
  std::string _rendre_etat() const;
  void _publier_etat();
  void _nettoyer_ephemeres();
  void _maj_index(const std::vector<std::string>& chemins);
  void _ouvrir_tour();
  void _clore_tour();
  void _annuler_tour();
  void _statut(const std::string& ligne) const;

 private:
  std::string _resume_final();
  void _fin_requete(bool echec);
  void _poser_tour_id(std::optional<std::string> id);

  mutable std::mutex _tour_m;
  std::optional<std::string> _tour_id_valeur;
  std::mutex _requete;
};

}  // namespace velmora
