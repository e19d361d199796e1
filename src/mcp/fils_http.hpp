// Les fils du transport HTTP « streamable » : chacun garde sa connexion et fait un échange à la fois
// (POST d'un message, avec la reprise de son flux, ou fin de session) ; un autre tient le flux autonome
// du serveur (GET). Ils rendent leurs résultats par rappels ; le transport (mcp/transport_http) les
// remet à la boucle.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mcp/echange_http.hpp"
#include "mcp/transports.hpp"
#include "socle/http.hpp"

namespace velmora::mcp {

inline constexpr const char* REPONSE_ABSENTE = "réponse MCP absente";

// Ce que le transport partage avec ses fils (immuable une fois le transport ouvert).
struct Commun {
  std::string url;
  std::optional<std::string> ca;
  std::shared_ptr<Registre> registre = std::make_shared<Registre>();
  std::function<void(Valeur)> livrer;               // vers la session, sur la boucle
  std::function<void(const std::string&)> session;  // en-tête Mcp-Session-Id, vers la boucle
};

struct Resultat;

// Un message à envoyer par POST, ou la fin de session (DELETE).
struct Travail {
  bool fin_de_session = false;
  std::string corps;
  std::string methode;                   // méthode du message (vide pour une réponse)
  std::optional<std::int64_t> id;        // requête dont la réponse est attendue
  std::optional<std::string> capture;    // requête du transport lui-même (id texte) : réponse gardée
  bool interne = false;                  // envoyé par le transport lui-même (nouvelle session, fin)
  int renvois = 0;                       // renvois après une session expirée
  std::function<void(std::string)> echec;
  // Pour un travail du transport lui-même : ce qui suit, sur la boucle, avec le résultat.
  std::function<void(const Resultat&)> suite;
  std::optional<Echeance> limite;
  http::Entetes entetes;                 // posés au départ : personnalisés, session, version
  std::optional<std::string> session;    // id de session envoyé
  std::uint64_t generation = 0;          // rang de cette session : 0 pour la première, +1 par nouvelle
  // Levé par la fermeture du transport, ou quand la réponse est arrivée par un autre flux.
  std::shared_ptr<std::atomic<bool>> arret = std::make_shared<std::atomic<bool>>(false);
  bool repondu = false;  // sa réponse est livrée : son fil se libère dès la fin du flux
};

// Issue d'un travail.
struct Resultat {
  enum class Sorte { ok, echec, session_expiree };
  Sorte sorte = Sorte::ok;
  std::string erreur;
  std::optional<Valeur> capturee;
  static Resultat reussite() { return {}; }
  static Resultat rate(std::string e) { return {Sorte::echec, std::move(e), {}}; }
};

// Un fil de travail et sa connexion gardée : il fait un travail à la fois.
class Ouvrier {
 public:
  using Rendre = std::function<void(std::shared_ptr<Ouvrier>, std::shared_ptr<Travail>, Resultat)>;

  // Démarre le fil ; `rendre` reçoit chaque résultat (sur ce fil), `fin` est appelé quand il finit,
  // sa connexion fermée.
  static std::shared_ptr<Ouvrier> lancer(std::shared_ptr<const Commun> commun, Rendre rendre,
                                         std::function<void()> fin);
  // Donne un travail au fil (qui n'en a pas).
  void confier(std::shared_ptr<Travail> t);
  // Le fil finit après son travail en cours (ou celui qu'on lui confie encore).
  void arreter();

 private:
  std::mutex _m;
  std::condition_variable _cv;
  std::shared_ptr<Travail> _travail;
  bool _arret = false;
};

// Le flux autonome du serveur (GET), rouvert quand il se termine, sur son propre fil et sa connexion ;
// abandonné quand le serveur le refuse (405 : pas de flux offert) ou après des échecs répétés.
class FluxAutonome {
 public:
  // `issue` est appelé une fois, sur le fil du flux, dès que le premier GET a une réponse (ses en-têtes,
  // quel que soit le statut) ou a échoué ; `fin` quand le fil finit.
  static std::shared_ptr<FluxAutonome> lancer(std::shared_ptr<const Commun> commun, http::Entetes entetes,
                                              std::function<void()> issue, std::function<void()> fin);
  void arreter() { _arret.store(true); }

 private:
  void _tourner(const Commun& k, const http::Entetes& entetes, const std::function<void()>& issue);

  std::atomic<bool> _arret{false};
};

}  // namespace velmora::mcp
