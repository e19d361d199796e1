// HTTP(S) sur libcurl : appels JSON, lecture d'un flux d'événements (SSE), téléchargements bornés,
// vérification TLS contre un paquet d'AC donné, annulation depuis un autre fil.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "socle/accumulateur.hpp"

namespace velmora::http {

using Entetes = std::vector<std::pair<std::string, std::string>>;

struct Requete {
  std::string methode = "GET";
  std::string url;
  Entetes entetes;
  // Envoyé tel quel ; sans en-tête Content-Type donné, « application/json » est annoncé.
  std::optional<std::string> corps;
  // Sans `corps` : corps donné en morceaux envoyés bout à bout, jamais recopiés ni joints (ils doivent
  // vivre jusqu'à la fin de l'appel) ; aucun morceau : pas de corps.
  std::vector<std::string_view> corps_morceaux;
  std::optional<std::chrono::milliseconds> delai;    // délai total ; absent : aucun
  std::optional<std::chrono::milliseconds> delai_connexion;
  // Plus longue attente sans recevoir d'octet (connexion comprise) ; absent : aucune.
  std::optional<std::chrono::milliseconds> delai_inactivite;
  // Paquet d'AC : contenu PEM (commence par « -----BEGIN ») ou chemin d'un fichier PEM ;
  // absent : celui du système.
  std::optional<std::string> ca;
  bool verifier_tls = true;
  // Redirections suivies une à une (http et https seulement) ; Authorization et Cookie ne passent pas
  // à une autre origine. 303, et 301/302 après un POST, deviennent un GET sans corps.
  bool suivre_redirections = false;
  // Avec `suivre_redirections` : une redirection qui changerait la méthode (303 hors GET et HEAD,
  // 301/302 après un POST) n'est pas suivie ; sa réponse est la réponse finale.
  bool garder_methode = false;
  int max_redirections = 5;
  // Appelé avant de suivre chaque redirection avec l'URL cible absolue ; faux refuse la redirection.
  std::function<bool(const std::string& cible)> avant_redirection;
  std::size_t max_octets = 0;                        // 0 : pas de limite ; au-delà : échec « trop_gros »
  // Plus grand corps gardé dans la réponse (tout corps d'`appeler`, celui d'un statut qui n'est pas 2xx
  // pour un flux) ; ce qui va au puits ne compte pas. 0 : pas de limite ; au-delà : échec « trop_gros ».
  std::size_t max_corps = 0;
  const std::atomic<bool>* annulation = nullptr;     // mis à vrai par un autre fil : l'appel échoue aussitôt
  // Appelé une fois, sur le fil de l'appel, avec le statut et les en-têtes (noms en minuscules) de la
  // réponse finale, avant le premier morceau de son corps (p. ex. pour choisir JSON ou SSE d'après
  // Content-Type, ou garder un en-tête de session avant de traiter un flux).
  std::function<void(long statut, const Entetes& entetes)> sur_entetes;
};

enum class Echec { aucun, connexion, delai, tls, annule, trop_gros, redirection_refusee, autre };

struct Reponse {
  Echec echec = Echec::aucun;
  std::string message;         // texte de l'échec (vide si aucun), suivi du détail anglais de libcurl
  std::string cause;           // la cause de l'échec en français seul (vide si aucun)
  long statut = 0;             // statut HTTP (0 sans réponse)
  Entetes entetes;             // noms en minuscules
  std::string corps;
  std::string url_finale;
  bool ok() const { return echec == Echec::aucun; }
  std::optional<std::string> entete(std::string_view nom) const;  // nom insensible à la casse
};

// Un appel complet (corps entier en mémoire). Ne lève pas pour un échec de transport (voir `echec`) ;
// une exception levée par un rappel de l'appelant arrête le transfert et est relancée.
Reponse appeler(const Requete& r);

// Connexion gardée d'un appel à l'autre : la poignée libcurl et son cache de connexions vivent aussi
// longtemps que l'objet, si bien que des appels successifs vers le même serveur réutilisent la même
// connexion TCP (et la même session TLS). Un seul fil à la fois s'en sert ; la détruire ferme ses
// connexions.
class Connexion {
 public:
  Connexion();
  ~Connexion();
  Connexion(const Connexion&) = delete;
  Connexion& operator=(const Connexion&) = delete;

 private:
  friend struct AccesConnexion;
  void* _facile = nullptr;    // CURL*
  void* _multiple = nullptr;  // CURLM* : tient le cache de connexions
};

// Comme `appeler` et `flux_octets`, sur une connexion gardée.
Reponse appeler(Connexion& c, const Requete& r);

// Un événement de flux SSE : `event` (« message » par défaut) et `data` (lignes jointes par « \n »).
struct Evenement {
  std::string event;
  std::string data;
  std::string id;         // dernier id d'événement du flux (il persiste d'un événement à l'autre)
  bool id_propre = false;  // l'événement portait lui-même un champ `id`
};

// Appel dont le corps est lu comme un flux SSE ; `sur_evenement` rend faux pour arrêter.
// Quand le statut n'est pas 2xx, le corps est lu entier dans la réponse et aucun événement n'est livré.
Reponse flux_sse(const Requete& r, const std::function<bool(const Evenement&)>& sur_evenement);

// Appel dont le corps est livré par morceaux à `sur_morceau` (faux pour arrêter : l'appel finit sans
// échec). Comme pour `flux_sse`, un statut qui n'est pas 2xx met le corps entier dans la réponse.
Reponse flux_octets(const Requete& r, const std::function<bool(std::string_view)>& sur_morceau);
Reponse flux_octets(Connexion& c, const Requete& r, const std::function<bool(std::string_view)>& sur_morceau);

// Lecteur SSE incrémental, utilisable seul (tests, transports).
class LecteurSse {
 public:
  // `max_evenement` borne un événement, jamais le flux entier : ses données telles qu'elles sont livrées
  // (lignes jointes par « \n ») tiennent en `max_evenement` octets, borne comprise, et chaque autre
  // ligne (champ, commentaire) aussi, quelle que soit la découpe du flux ; 0 : sans borne.
  explicit LecteurSse(std::size_t max_evenement = 0) : _max(max_evenement) {}
  // Ajoute des octets ; appelle `f` pour chaque événement complet ; rend faux si `f` a demandé l'arrêt
  // ou si un événement passe la borne (`trop_gros`, et plus rien n'est lu ensuite).
  bool ajouter(std::string_view octets, const std::function<bool(const Evenement&)>& f);
  // Fin de flux : livre un événement en cours s'il a des données.
  bool terminer(const std::function<bool(const Evenement&)>& f);
  // Dernier délai de reconnexion annoncé par un champ `retry` (millisecondes), absent sinon.
  std::optional<long> retry() const { return _retry; }
  bool trop_gros() const { return _trop_gros; }

 private:
  static constexpr std::string_view BOM = "\xEF\xBB\xBF";
  static constexpr std::string_view DATA = "data:";
  bool _traiter_ligne(std::string_view ligne, const std::function<bool(const Evenement&)>& f);
  bool _livrer(const std::function<bool(const Evenement&)>& f);
  bool _continuer_ligne(std::string_view morceau);
  bool _indecise() const;
  std::size_t _longueur_tampon() const;
  bool _ajouter_data(std::string_view valeur);
  // Vrai si `n` octets de plus tiennent dans la borne des données de l'événement ; sinon `trop_gros`
  // est levé.
  bool _place(std::size_t n);
  // Vrai si une ligne qui n'est pas de données, de `n` octets, tient dans la borne ; sinon `trop_gros`.
  bool _ligne_tient(std::size_t n);

  std::size_t _max;
  bool _trop_gros = false;
  std::string _tampon;  // la ligne inachevée (hors valeur d'un champ `data` déjà commencée)
  Evenement _courant;   // champs de l'événement en cours, hors données
  Accumulateur _data;   // ses données, telles qu'elles seront livrées
  bool _donnees = false;
  bool _premier = true;
  bool _apres_cr = false;  // le dernier octet lu était un CR : un LF qui suit ne fait pas de ligne vide
  bool _dans_data = false;  // la ligne inachevée est un champ `data` : ses octets vont dans `_courant.data`
  bool _id_propre = false;
  std::optional<long> _retry;
};

// Encodage pour URL (RFC 3986, octets non réservés gardés).
std::string encoder_url(std::string_view s);

// Hôte d'une URL en minuscules : schéma, identifiants, port et chemin écartés, crochets IPv6 retirés
// (« ::1 » pour « http://u@[::1]:80/x »). Un « [ » sans « ] » donne le texte vide.
std::string hote_url(std::string_view url);

// Même origine (schéma, hôte et port, celui par défaut du schéma compris) ; faux si l'une ne s'analyse pas.
bool meme_origine(const std::string& a, const std::string& b);

// Adresse joignable sans risque : « https:// » partout, « http:// » vers la boucle locale seulement
// (localhost, 127.0.0.1, ::1 ; préfixes exacts, en minuscules).
bool url_sure(std::string_view url);

}  // namespace velmora::http
