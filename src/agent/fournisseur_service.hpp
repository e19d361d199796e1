// L'appel JSON au service cloud (TLS vérifié, aucune redirection), ses erreurs, ses points d'accès, et
// les petites aides que partagent les requêtes au service.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/fournisseur_interface.hpp"
#include "socle/http.hpp"
#include "socle/json.hpp"

namespace velmora {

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
  std::optional<json::Valeur> payload{};
  bool corps_json = true;  // faux quand un corps non vide n'était pas du JSON (`payload` tient alors son début)
};

// Plus grand corps de réponse que garde `appel_cloud` (compte, listes de modèles, tours : quelques
// kilo-octets en pratique ; le flux du modèle n'y passe pas). Au-delà, le transfert est coupé et l'appel
// échoue avec une CloudError de ce texte.
inline constexpr std::size_t MAX_REPONSE_CLOUD = std::size_t{16} << 20;
inline constexpr const char* REPONSE_CLOUD_TROP_GROSSE = "réponse du service cloud trop grosse (plus de 16 Mo)";
static_assert(MAX_REPONSE_CLOUD == std::size_t{16} << 20, "le texte de REPONSE_CLOUD_TROP_GROSSE dit la borne");

// Une requête JSON au service cloud. Aucune redirection n'est suivie (le jeton ne part jamais ailleurs).
// Entrées : `method` « GET » ou « POST » ; `path` commençant par « / », ajouté tel quel ; `body` écrit
// en ASCII (échappements \u), séparateurs « , » et « : ».
// Exceptions : CloudError "cloud_unreachable" (statut 0) quand le service est injoignable ; CloudError
// `REPONSE_CLOUD_TROP_GROSSE` (statut 0) pour un corps de plus de `MAX_REPONSE_CLOUD` octets ; ErreurDecodage
// pour un corps de succès qui n'est pas de l'UTF-8 ; jamais pour un statut d'erreur HTTP.
ResultatCloud appel_cloud(std::string_view method, std::string_view path,
                          const std::optional<json::Valeur>& body = std::nullopt,
                          const OptionsCloud& options = {});

// L'erreur d'une réponse HTTP d'erreur (message et code du corps, ou « Erreur Cloud (N) »), non levée.
CloudError _texte_erreur(int status, const std::optional<json::Valeur>& payload);
// L'erreur d'un service injoignable : « Velmora Cloud est injoignable (<raison>). Le mode local reste
// disponible. », code "cloud_unreachable", statut 0. `type_echec` sert quand la raison est vide.
CloudError _injoignable(std::string_view raison, std::string_view type_echec = "erreur de transport");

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
std::string message_erreur_compte(int status, const std::optional<json::Valeur>& payload);

// --- Aides des requêtes au service --------------------------------------

// Forme des corps envoyés au service : ASCII (échappements \u).
inline const json::Options ASCII{.ensure_ascii = true};
// `s` sans ses « / » finaux.
std::string _sans_barres_finales(std::string s);
// Des secondes en millisecondes arrondies.
std::chrono::milliseconds _en_ms(double secondes);
// Refuse une URL sans schéma http(s), que le client HTTPS ne sait pas adresser.
// Exceptions : ReglageInvalide (le message nomme l'URL).
void _verifier_schema(const std::string& url);
// Le nom d'un type d'échec de transport, pour les messages (« ConnectionError »…).
std::string _nom_echec(http::Echec e);
// Corps d'une réponse : absent quand il est vide ou vaut null ; {"message": ses 500 premiers caractères}
// quand ce n'est pas du JSON.
std::optional<json::Valeur> _decoder_corps(const std::string& texte_corps);
// Le membre `cle` de `o` en texte, vide quand il manque ou est faux.
std::string _texte_membre(const json::Valeur& o, const char* cle);

}  // namespace velmora
