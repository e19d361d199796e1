// Faux serveur HTTP scripté (cpp-httplib sur 127.0.0.1, port choisi par le système, fil à lui) :
// répond depuis un script (par méthode et chemin, ou par un gestionnaire), y compris en flux, et
// enregistre chaque requête reçue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace velmora::test {

using EntetesHttp = std::vector<std::pair<std::string, std::string>>;

// Une requête reçue par le faux serveur.
struct RequeteRecue {
  std::string methode;
  std::string chemin;              // sans la chaîne de requête
  std::string cible;               // chemin avec « ?… » tel que reçu
  std::map<std::string, std::string> parametres;  // paramètres de la chaîne de requête
  EntetesHttp entetes;             // noms tels que reçus
  std::string corps;
  int port_client = -1;            // port du client : une valeur par connexion TCP
  // Valeur d'un en-tête (nom insensible à la casse).
  std::optional<std::string> entete(std::string_view nom) const;
};

// Un morceau d'une réponse en flux : envoyé après `pause`.
struct Morceau {
  std::string octets;
  std::chrono::milliseconds pause{0};
};

// Une réponse du script.
struct ReponseScriptee {
  int statut = 200;
  EntetesHttp entetes;
  std::string type = "application/json";
  std::string corps;                        // réponse entière quand `morceaux` est vide
  std::vector<Morceau> morceaux;            // non vide : réponse en flux (morceaux « chunked »)
  bool couper = false;                      // après les morceaux : connexion coupée sans fin de flux
  bool bloquer = false;                     // après les morceaux : plus rien jusqu'à l'arrêt du serveur
  // Après les morceaux : celui-ci, renvoyé sans fin jusqu'à ce que le client coupe (ou l'arrêt du serveur).
  std::optional<Morceau> sans_fin;
  std::chrono::milliseconds attente{0};     // attente avant d'envoyer les en-têtes

  static ReponseScriptee json(std::string corps, int statut = 200);
  static ReponseScriptee texte(std::string corps, int statut = 200, std::string type = "text/plain");
  // Redirection (statut 302 par défaut) vers `cible`.
  static ReponseScriptee redirection(std::string cible, int statut = 302);
  // Flux d'événements (text/event-stream) fait des morceaux donnés.
  static ReponseScriptee sse(std::vector<Morceau> morceaux);
};

class FauxServeurHttp {
 public:
  struct OptionsTls {
    std::string cert;   // chemin du certificat du serveur (PEM)
    std::string cle;    // chemin de la clé privée (PEM)
  };

  // Démarre aussitôt en HTTP (ou HTTPS avec `tls`) sur 127.0.0.1, port libre.
  // Exceptions : std::runtime_error si le serveur ne peut démarrer.
  FauxServeurHttp();
  explicit FauxServeurHttp(const OptionsTls& tls);
  ~FauxServeurHttp();
  FauxServeurHttp(const FauxServeurHttp&) = delete;
  FauxServeurHttp& operator=(const FauxServeurHttp&) = delete;

  // Réponse donnée à chaque requête `methode` sur `chemin` (remplace la précédente).
  void repondre(const std::string& methode, const std::string& chemin, ReponseScriptee r);
  // Réponses données tour à tour ; la dernière est répétée ensuite.
  void repondre_suite(const std::string& methode, const std::string& chemin,
                      std::vector<ReponseScriptee> suite);
  // Gestionnaire appelé pour toute requête sans réponse scriptée (depuis le fil du serveur).
  void gestionnaire(std::function<ReponseScriptee(const RequeteRecue&)> g);

  int port() const { return _port; }
  // Durée pendant laquelle une connexion inactive reste ouverte (1 s par défaut, pour des arrêts
  // rapides). À régler avant la première connexion.
  void garder_connexions(int secondes);
  // « http://127.0.0.1:<port><chemin> » (https avec TLS).
  std::string url(std::string_view chemin = "") const;

  // Requêtes reçues, dans l'ordre d'arrivée.
  std::vector<RequeteRecue> requetes() const;
  std::size_t nombre_requetes() const;
  std::optional<RequeteRecue> derniere() const;
  // Attend que `n` requêtes soient arrivées ; rend faux au délai.
  bool attendre_requetes(std::size_t n, std::chrono::milliseconds delai = std::chrono::seconds(5)) const;
  void oublier_requetes();
  // Réponses en flux dont l'envoi a échoué parce que le client a coupé la connexion.
  std::size_t coupures_client() const;
  bool attendre_coupures(std::size_t n, std::chrono::milliseconds delai = std::chrono::seconds(5)) const;

  // Débloque les flux bloqués et arrête le serveur (appelé par le destructeur).
  void arreter();

 private:
  void _demarrer();
  ReponseScriptee _choisir(const RequeteRecue& r);

  std::unique_ptr<httplib::Server> _serveur;
  std::thread _fil;
  int _port = 0;
  bool _tls = false;
  mutable std::mutex _verrou;
  mutable std::condition_variable _cv;
  bool _arret = false;
  std::vector<RequeteRecue> _requetes;
  std::size_t _coupures = 0;
  std::map<std::pair<std::string, std::string>, std::deque<ReponseScriptee>> _script;
  std::function<ReponseScriptee(const RequeteRecue&)> _gestionnaire;
};

}  // namespace velmora::test
