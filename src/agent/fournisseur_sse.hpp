// Lecteur du flux d'événements (SSE) de la discussion cloud.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "socle/json.hpp"

namespace velmora {

// Résultat de la lecture d'un flux d'événements de la discussion cloud.
struct ResultatSse {
  std::string texte;  // contenus des « delta » mis bout à bout, dans l'ordre
  json::Valeur tool_calls = json::Valeur::array();
  std::optional<json::Valeur> final{};   // charge du dernier « done »
  std::optional<json::Valeur> erreur{};  // charge du dernier « error »
};

// Lecteur de flux ligne à ligne : « event: », « data: » (valeurs sans blancs autour), ligne vide qui
// livre l'événement ; le dernier événement est livré à la fin du flux même sans ligne vide.
class LecteurSseCloud {
 public:
  // Ajoute des octets reçus (les lignes finissent par « \n » ; les « \r » de fin sont retirés).
  void ajouter(std::string_view octets);
  // Fin du flux : livre la ligne et l'événement en attente, rend les résultats.
  ResultatSse terminer();

 private:
  void _ligne(std::string_view brute);
  void _livrer();
  // Recopie dans `_donnees` une donnée encore lue en place dans les octets reçus.
  void _fixer();
  enum class Nom { message, delta, done, error, autre };
  std::string _reste;     // début d'une ligne encore incomplète
  Nom _nom = Nom::message;
  std::string _donnees;   // lignes « data: » jointes par « \n »
  // Une seule ligne « data: » lue sans copie dans les octets de l'appel `ajouter` en cours.
  std::string_view _vue;
  bool _en_vue = false;
  std::size_t _nb_donnees = 0;
  std::string _tampon;    // tampon de la lecture rapide d'un « delta »
  ResultatSse _resultat;
};
// Lit tout un flux donné d'un bloc (tests et mesures).
ResultatSse _lire_sse(std::string_view flux);

}  // namespace velmora
