// Le fournisseur cloud : tours, discussion en flux SSE, liste des modèles.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/fournisseur_interface.hpp"
#include "agent/historique.hpp"
#include "socle/json.hpp"

namespace velmora {

struct OptionsFournisseurCloud {
  std::optional<std::string> base_url{};  // vide ou absent : url_cloud() à la construction
  std::optional<std::string> token{};     // vide ou absent : jeton_cloud() avant chaque requête
  std::optional<double> timeout{};        // 0 ou absent : VELMORA_CLOUD_TIMEOUT, sinon 180 s
  std::optional<std::string> ca{};        // paquet d'AC ; absent : celui du programme
};

// Le message assistant d'une réponse cloud : {role: "assistant", content, tool_calls si non vide}.
json::Valeur _Message(std::string content, const std::optional<json::Valeur>& tool_calls);

class VelmoraCloudProvider : public ModelProvider, public ToursCloud {
 public:
  // Exceptions : ReglageInvalide quand VELMORA_CLOUD_TIMEOUT (consulté faute de délai donné) n'est pas
  // un nombre de secondes strictement positif.
  explicit VelmoraCloudProvider(const OptionsFournisseurCloud& options = {});

  // Une discussion en flux SSE. Exceptions : CloudError ("auth_required" sans jeton, "invalid_tools",
  // "cloud_unreachable", erreurs HTTP, événement « error » sans « done ») ; ErreurFlux quand la lecture
  // du flux échoue (délai dépassé entre deux données, connexion coupée).
  ChatReply chat(const std::string& model, const json::Valeur& messages,
                 const std::optional<std::vector<OutilPtr>>& tools) override;
  ChatReply chat(const std::string& model, const Historique& history,
                 const std::optional<std::vector<OutilPtr>>& tools) override;
  // Les modèles du service ; liste vide quand il est injoignable, répond une erreur ou un corps illisible.
  json::Valeur list() override;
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
  mutable std::mutex _mutex;
  std::optional<std::string> _tour{};
  // La discussion, identités des messages données ou non.
  ChatReply _discuter(const std::string& model, const json::Valeur& messages,
                      std::span<const std::uint64_t> identites, const std::optional<std::vector<OutilPtr>>& tools);
  // Formes écrites (ASCII) des messages déjà envoyés : l'historique revient entier à chaque appel.
  json::MemoireElements _memoire_messages{json::Options{.ensure_ascii = true}};
};

// Un fournisseur cloud neuf, construit sans argument. Exceptions : ReglageInvalide (VELMORA_CLOUD_TIMEOUT).
ProviderPtr client_cloud();

// Lit VELMORA_CLOUD_TIMEOUT : absent ou vide → 180. Exceptions : ReglageInvalide.
double _delai_cloud_env();
// Identifiant de tour : UUID version 4, 36 caractères en minuscules.
std::string _nouvel_uuid();

}  // namespace velmora
