// Fournisseurs de modèle : l'interface commune, sa réponse et l'erreur du cloud ; les schémas d'outils ;
// le fournisseur local (Ollama) et le fournisseur cloud (tours, discussion en flux SSE, liste des
// modèles) ; l'appel JSON au service cloud avec TLS vérifié ; le fichier de session, l'URL et le jeton.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/historique.hpp"
#include "agent/outil.hpp"
#include "socle/json.hpp"
#include "socle/reglages.hpp"

namespace velmora {

namespace ollama {
class Client;
}

// La seule erreur du service cloud : message français pour l'utilisateur, code court, statut HTTP.
class CloudError : public std::runtime_error {
 public:
  explicit CloudError(const std::string& message, std::string code = "cloud_error", int status = 0)
      : std::runtime_error(message), code(std::move(code)), status(status) {}
  std::string code;
  int status;
};

// Corps d'une réponse de succès du service qui n'est pas de l'UTF-8 valide (ce n'est pas une CloudError).
class ErreurDecodage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Lecture du flux de réponse interrompue (délai d'attente dépassé, connexion coupée) : remonte telle
// quelle, ce n'est pas une CloudError.
class ErreurFlux : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Réglage d'environnement inutilisable (VELMORA_CLOUD_TIMEOUT, URL sans schéma) ; le message nomme la
// variable ou l'URL fautive.
using reglages::ReglageInvalide;

// Réponse d'un appel `chat` : `message` est un objet avec `role`, `content`, et `tool_calls`
// (liste d'objets {"function": {"name", "arguments"}}) quand le modèle appelle des outils.
struct ChatReply {
  nlohmann::ordered_json message = nlohmann::ordered_json::object();
  // La forme « mapping » du message (clés role, content, tool_calls, tool_name).
  nlohmann::ordered_json model_dump() const { return message; }
};

// Opérations de tour du cloud ; seuls les fournisseurs cloud les offrent.
class ToursCloud {
 public:
  virtual ~ToursCloud() = default;
  virtual std::string ouvrir_tour() = 0;
  virtual void clore_tour() = 0;
  virtual void annuler_tour(std::optional<std::string> turn_id = std::nullopt) = 0;
};

// L'interface d'un fournisseur de modèle.
class ModelProvider {
 public:
  virtual ~ModelProvider() = default;
  // Un appel au modèle. `messages` est l'historique de l'agent ; `tools` absent pour un appel sans outils.
  // Peut être appelé par plusieurs fils à la fois ; `close` depuis un autre fil fait échouer aussitôt
  // un appel en cours (fournisseur local).
  virtual ChatReply chat(const std::string& model, const nlohmann::ordered_json& messages,
                         const std::optional<std::vector<OutilPtr>>& tools) = 0;
  // Le même appel sur l'historique d'un agent (lu sur le fil qui le mène) : un fournisseur qui écrit
  // l'historique y reconnaît, par leur identité, les entrées déjà écrites lors d'appels précédents.
  virtual ChatReply chat(const std::string& model, const Historique& history,
                         const std::optional<std::vector<OutilPtr>>& tools) {
    return chat(model, history.json(), tools);
  }
  // Les modèles offerts : objet dont `models` liste des entrées portant `model`.
  virtual nlohmann::ordered_json list() = 0;
  virtual void close() = 0;
  // Les opérations de tour, ou nullptr quand le fournisseur n'en a pas.
  virtual ToursCloud* tours() { return nullptr; }
};

using ProviderPtr = std::shared_ptr<ModelProvider>;

// --- Schémas d'outils ----------------------------------------------------

// Schéma « function » d'une fonction outil sans marques MCP, tel que le convertisseur d'Ollama le fait :
// description = documentation avant sa ligne « Args: » ; une propriété {type, description} par
// paramètre ; `required` = paramètres sans défaut dont le type n'admet pas l'absence (omis si vide).
nlohmann::ordered_json convert_function_to_tool(const Outil& f);

// La liste des schémas envoyée au modèle, dans l'ordre des outils ; absente pour une liste absente ou
// vide. Les outils MCP gardent le schéma d'entrée de leur serveur (copie : la marque n'est jamais touchée).
// Exceptions : CloudError « Outil Cloud non sérialisable. » (code "invalid_tools") pour une entrée nulle.
std::optional<nlohmann::ordered_json> _outils_pour_json(const std::optional<std::vector<OutilPtr>>& tools);

// --- Fournisseur local ---------------------------------------------------

class OllamaLocalProvider : public ModelProvider {
 public:
  // `client` donné : utilisé tel quel, `host` ne sert pas ; sinon un client neuf pour `host`, sans délai.
  explicit OllamaLocalProvider(std::string_view host, std::shared_ptr<ollama::Client> client = nullptr);
  // Exceptions : CloudError "invalid_tools" avant tout envoi ; ollama::ErreurReponse (« … (status code:
  // N) ») ; ollama::ErreurConnexion (serveur injoignable, ou appel coupé par `close`).
  ChatReply chat(const std::string& model, const nlohmann::ordered_json& messages,
                 const std::optional<std::vector<OutilPtr>>& tools) override;
  ChatReply chat(const std::string& model, const Historique& history,
                 const std::optional<std::vector<OutilPtr>>& tools) override;
  // La réponse de /api/tags telle quelle (entrées portant `model`).
  nlohmann::ordered_json list() override;
  // Ferme le client : un `chat` en cours sur un autre fil échoue aussitôt.
  void close() override;
  const std::shared_ptr<ollama::Client>& client() const { return _client; }

 private:
  std::shared_ptr<ollama::Client> _client;
};

// Un fournisseur local neuf à chaque appel.
ProviderPtr client_local(std::string_view host, std::shared_ptr<ollama::Client> client = nullptr);

// --- Appel au service cloud ----------------------------------------------

struct OptionsCloud {
  std::optional<std::string> token{};     // jeton de session ; vide ou absent : pas d'Authorization
  std::optional<std::string> base_url{};  // vide ou absent : url_cloud() au moment de l'appel
  double timeout = 30;                  // secondes : connexion et chaque attente de données
  std::optional<std::string> ca{};        // paquet d'AC (PEM) ; absent : celui du programme (_contexte_ssl)
};

// Statut HTTP de la réponse finale et corps décodé (absent quand il est vide ou vaut null ; un corps qui
// n'est pas du JSON donne {"message": ses 500 premiers caractères}).
struct ResultatCloud {
  int status = 0;
  std::optional<nlohmann::ordered_json> payload{};
  bool corps_json = true;  // faux quand un corps non vide n'était pas du JSON (`payload` tient alors son début)
};

// Une requête JSON au service cloud. Aucune redirection n'est suivie (le jeton ne part jamais ailleurs).
// Entrées : `method` « GET » ou « POST » ; `path` commençant par « / », ajouté tel quel ; `body` écrit
// en ASCII (échappements \u), séparateurs « , » et « : ».
// Exceptions : CloudError "cloud_unreachable" (statut 0) quand le service est injoignable ; ErreurDecodage
// pour un corps de succès qui n'est pas de l'UTF-8 ; jamais pour un statut d'erreur HTTP.
ResultatCloud appel_cloud(std::string_view method, std::string_view path,
                          const std::optional<nlohmann::ordered_json>& body = std::nullopt,
                          const OptionsCloud& options = {});

// L'erreur d'une réponse HTTP d'erreur (message et code du corps, ou « Erreur Cloud (N) »), non levée.
CloudError _texte_erreur(int status, const std::optional<nlohmann::ordered_json>& payload);
// L'erreur d'un service injoignable : « Velmora Cloud est injoignable (<raison>). Le mode local reste
// disponible. », code "cloud_unreachable", statut 0. `type_echec` sert quand la raison est vide.
CloudError _injoignable(std::string_view raison, std::string_view type_echec = "erreur de transport");

// Contexte TLS d'une connexion au service : vérification du certificat et du nom d'hôte toujours active ;
// `ca` : le paquet d'AC de confiance, absent pour le magasin du système.
struct ContexteTls {
  std::optional<std::string> ca{};
};
// `paquet` donné : ce paquet ; sinon celui du programme (cacert.pem à côté de l'exécutable ou dans
// ../Resources) ; un paquet introuvable ou illisible laisse le magasin du système.
ContexteTls _contexte_ssl(const std::optional<std::string>& paquet = std::nullopt);

// Chemins des points d'accès du service.
namespace api {
inline constexpr const char* CHAT = "/api/cloud/chat";
inline constexpr const char* COMMIT = "/api/cloud/turns/commit";
inline constexpr const char* ABORT = "/api/cloud/turns/abort";
inline constexpr const char* MODELES = "/api/cloud/models";
inline constexpr const char* MODELES_PUBLICS = "/api/public/models";
inline constexpr const char* LOGIN = "/api/auth/login";
inline constexpr const char* REGISTER = "/api/auth/register";
inline constexpr const char* USAGE = "/api/cloud/usage";
inline constexpr const char* DEVICE = "/api/cli/device";
inline constexpr const char* DEVICE_TOKEN = "/api/cli/device/token";
inline constexpr const char* LOGOUT = "/api/auth/logout";
inline constexpr const char* ME = "/api/auth/me";
}  // namespace api

// Lecture d'erreur des commandes de compte : `detail`.`message` quand `detail` est un objet au `message`
// non vide, sinon le `message` du haut, sinon « Erreur Cloud (N) ».
std::string message_erreur_compte(int status, const std::optional<nlohmann::ordered_json>& payload);

// --- Session, URL de base et jeton ---------------------------------------

#ifndef VELMORA_URL_CLOUD_PUBLIC
#define VELMORA_URL_CLOUD_PUBLIC "https://cloud.velmora.dev"
#endif
// URL de base du service public (schéma et hôte, sans « / » final) ; réglage de construction.
inline constexpr const char* URL_CLOUD_PUBLIC = VELMORA_URL_CLOUD_PUBLIC;

// ~/.velmora/cloud-session.json
std::filesystem::path chemin_session();
// L'objet de session ; objet vide quand le fichier manque, est illisible ou n'est pas un objet JSON.
nlohmann::ordered_json lire_session();
// Écrit l'objet (une ligne, ASCII, sans fin de ligne) atomiquement, en mode 0600.
// Exceptions : std::filesystem::filesystem_error.
void _ecrire_meta(const nlohmann::ordered_json& objet);
// Le jeton (`token`, blancs retirés, s'il n'est pas vide) va au coffre, le reste au fichier.
// Exceptions : celles du coffre et de `_ecrire_meta`.
void ecrire_session(const nlohmann::ordered_json& payload);
// Efface le jeton rangé et le fichier de session ; n'échoue jamais.
void oublier_session();
// Hôte d'une URL, en minuscules (crochets IPv6 retirés, port et identifiants écartés).
std::string _hote(std::string_view url);
bool _est_boucle_locale(std::string_view url);
// URL de base en vigueur : VELMORA_CLOUD_URL, sinon `api_url` de la session (une adresse de boucle locale
// y est remplacée par URL_CLOUD_PUBLIC, fichier réécrit), sinon URL_CLOUD_PUBLIC.
std::string url_cloud();
// Jeton en vigueur : VELMORA_CLOUD_TOKEN, sinon le coffre, sinon un ancien jeton du fichier de session,
// qui passe alors au coffre et ne quitte le fichier qu'une fois le coffre en mesure de le rendre.
std::string jeton_cloud();

// --- Fournisseur cloud ---------------------------------------------------

struct OptionsFournisseurCloud {
  std::optional<std::string> base_url{};  // vide ou absent : url_cloud() à la construction
  std::optional<std::string> token{};     // vide ou absent : jeton_cloud() avant chaque requête
  std::optional<double> timeout{};        // 0 ou absent : VELMORA_CLOUD_TIMEOUT, sinon 180 s
  std::optional<std::string> ca{};        // paquet d'AC ; absent : celui du programme
};

// Résultat de la lecture d'un flux d'événements de la discussion cloud.
struct ResultatSse {
  std::string texte;  // contenus des « delta » mis bout à bout, dans l'ordre
  nlohmann::ordered_json tool_calls = nlohmann::ordered_json::array();
  std::optional<nlohmann::ordered_json> final{};   // charge du dernier « done »
  std::optional<nlohmann::ordered_json> erreur{};  // charge du dernier « error »
};

// Lecteur de flux ligne à ligne : « event: », « data: » (valeurs sans blancs autour), ligne vide qui
// livre l'événement ; le dernier événement est livré à la fin du flux même sans ligne vide.
class _LecteurSse {
 public:
  // Ajoute des octets reçus (les lignes finissent par « \n » ; les « \r » de fin sont retirés).
  void ajouter(std::string_view octets);
  // Fin du flux : livre la ligne et l'événement en attente, rend les résultats.
  ResultatSse terminer();

 private:
  void ligne(std::string_view brute);
  void livrer();
  // Recopie dans `donnees_` une donnée encore lue en place dans les octets reçus.
  void fixer();
  enum class Nom { message, delta, done, error, autre };
  std::string reste_;     // début d'une ligne encore incomplète
  Nom nom_ = Nom::message;
  std::string donnees_;   // lignes « data: » jointes par « \n »
  // Une seule ligne « data: » lue sans copie dans les octets de l'appel `ajouter` en cours.
  std::string_view vue_;
  bool en_vue_ = false;
  std::size_t nb_donnees_ = 0;
  std::string tampon_;    // tampon de la lecture rapide d'un « delta »
  ResultatSse r_;
};
// Lit tout un flux donné d'un bloc (tests et mesures).
ResultatSse _lire_sse(std::string_view flux);

// Le message assistant d'une réponse cloud : {role: "assistant", content, tool_calls si non vide}.
nlohmann::ordered_json _Message(std::string content, const std::optional<nlohmann::ordered_json>& tool_calls);

class VelmoraCloudProvider : public ModelProvider, public ToursCloud {
 public:
  // Exceptions : ReglageInvalide quand VELMORA_CLOUD_TIMEOUT (consulté faute de délai donné) n'est pas
  // un nombre de secondes strictement positif.
  explicit VelmoraCloudProvider(const OptionsFournisseurCloud& options = {});

  // Une discussion en flux SSE. Exceptions : CloudError ("auth_required" sans jeton, "invalid_tools",
  // "cloud_unreachable", erreurs HTTP, événement « error » sans « done ») ; ErreurFlux quand la lecture
  // du flux échoue (délai dépassé entre deux données, connexion coupée).
  ChatReply chat(const std::string& model, const nlohmann::ordered_json& messages,
                 const std::optional<std::vector<OutilPtr>>& tools) override;
  ChatReply chat(const std::string& model, const Historique& history,
                 const std::optional<std::vector<OutilPtr>>& tools) override;
  // Les modèles du service ; liste vide quand il est injoignable, répond une erreur ou un corps illisible.
  nlohmann::ordered_json list() override;
  // Ne fait rien : chaque requête a sa propre connexion.
  void close() override {}
  ToursCloud* tours() override { return this; }

  std::string ouvrir_tour() override;
  // Exceptions : CloudError du dernier essai ; le tour reste alors ouvert.
  void clore_tour() override;
  // N'échoue jamais.
  void annuler_tour(std::optional<std::string> turn_id = std::nullopt) override;
  // Jusqu'à trois envois du commit de `tour`. Exceptions : la dernière erreur.
  void _poster_commit(const std::string& tour);
  // Le jeton à envoyer (peut être vide).
  std::string _jeton() const;
  // Le tour ouvert, s'il y en a un.
  std::optional<std::string> tour_ouvert() const;

  const std::string base_url;
  const double timeout;

 private:
  std::optional<std::string> _token{};
  std::optional<std::string> _ca{};
  mutable std::mutex mutex_;
  std::optional<std::string> _tour{};
  // La discussion, identités des messages données ou non.
  ChatReply _discuter(const std::string& model, const nlohmann::ordered_json& messages,
                      std::span<const std::uint64_t> identites, const std::optional<std::vector<OutilPtr>>& tools);
  // Formes écrites (ASCII) des messages déjà envoyés : l'historique revient entier à chaque appel.
  json::MemoireElements memoire_messages_{json::Options{.ensure_ascii = true}};
};

// Un fournisseur cloud neuf, construit sans argument. Exceptions : ReglageInvalide (VELMORA_CLOUD_TIMEOUT).
ProviderPtr client_cloud();

// Lit VELMORA_CLOUD_TIMEOUT : absent ou vide → 180. Exceptions : ReglageInvalide.
double _delai_cloud_env();
// Identifiant de tour : UUID version 4, 36 caractères en minuscules.
std::string _nouvel_uuid();

}  // namespace velmora
