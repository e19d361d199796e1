// Faux fournisseur de modèle en mémoire, scripté : chaque appel `chat` joue l'étape suivante du script
// (une réponse ou un échec) et enregistre ce qu'il a reçu. Il offre aussi les opérations de tour du
// cloud, comptées, et une fermeture qui fait échouer un appel en attente.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "socle/json.hpp"

#include "agent/fournisseur.hpp"

namespace velmora::test {

class ModeleFaux : public ModelProvider, public ToursCloud {
 public:
  using Json = velmora::json::Valeur;
  // Une étape : reçoit l'historique envoyé, rend le message de réponse ou lève.
  using Etape = std::function<Json(const Json& messages)>;

  // Étapes toutes faites.
  static Etape texte(std::string contenu);
  // Appels natifs : liste de paires (nom, arguments).
  static Etape appels(std::vector<std::pair<std::string, Json>> appels, std::string contenu = "");
  static Etape echec(std::string message);
  static Etape echec_cloud(std::string message, std::string code);
  // Attend `close` (ou `liberer`), puis lève « connexion fermée » si fermé, sinon rend `contenu`.
  Etape bloquer(std::string contenu = "réponse tardive");

  void ajouter(Etape e);
  void ajouter(std::vector<Etape> es);

  ChatReply chat(const std::string& model, const Json& messages,
                 const std::optional<std::vector<OutilPtr>>& tools) override;
  Json list() override { return {{"models", Json::array()}}; }
  void close() override;
  ToursCloud* tours() override { return cloud ? this : nullptr; }

  std::string ouvrir_tour() override;
  void clore_tour() override;
  void annuler_tour(std::optional<std::string> turn_id) override;

  // Attend qu'un appel soit bloqué dans `bloquer`.
  void attendre_blocage();
  // Rend la main à un appel bloqué sans le faire échouer.
  void liberer();

  // Ce qui a été reçu, appel par appel.
  struct Recu {
    std::string model;
    Json messages;
    bool avec_outils = false;
    std::size_t nb_outils = 0;
  };
  std::vector<Recu> recus() const;
  std::size_t nb_appels() const;

  bool cloud = false;
  std::string prochain_tour = "tour-1";
  bool commit_echoue = false;
  std::atomic<int> ouverts{0}, commits{0}, abandons{0}, fermetures{0};
  std::vector<std::string> tours_abandonnes() const;

 private:
  mutable std::mutex _m;
  std::condition_variable _cv;
  std::deque<Etape> _script;
  std::vector<Recu> _recus;
  std::vector<std::string> _abandonnes;
  bool _ferme = false, _bloque = false, _libere = false;
};

}  // namespace velmora::test
