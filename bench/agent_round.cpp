// Le travail propre d'un tour de la boucle de l'agent (contrôle d'allègement, taille de l'historique,
// bloc d'état, appel au modèle sans coût, lecture des appels d'outils, signature du lot) face à un seul
// `dumps` de l'historique, sur un historique de 320 entrées et 500 000 caractères.
#include <cstdio>
#include <set>
#include <string>

#include "agent/agent.hpp"
#include "agent/compaction.hpp"
#include "commun.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace {

using Json = velmora::json::Valeur;
using namespace velmora;

constexpr std::size_t kEntrees = 320;
constexpr std::size_t kTaille = 500'000;

// Un fournisseur qui répond aussitôt, sans rien copier : un appel d'outil écrit en JSON dans le texte.
class ModeleInstantane : public ModelProvider {
 public:
  ChatReply chat(const std::string&, const Json&, const std::optional<std::vector<OutilPtr>>&) override {
    ChatReply r;
    r.message = {{"role", "assistant"},
                 {"content", "Je lis le fichier :\n```json\n{\"name\": \"read\", \"arguments\": {\"path\": "
                             "\"src/panier.py\", \"start_line\": 1}}\n```"}};
    return r;
  }
  Json list() override { return Json::object(); }
  void close() override {}
};

// 320 entrées (système, puis demandes, appels, résultats et réponses) pour 500 000 caractères.
Json historique() {
  Json h = Json::array();
  h.push_back({{"role", "system"}, {"content", "Tu es Velmora. Réponds en français."}});
  for (std::size_t i = 1; i < kEntrees; ++i) {
    const std::string k = std::to_string(i);
    switch (i % 4) {
      case 1: h.push_back({{"role", "user"}, {"content", "Corrige « calculer_total » dans src/panier_" + k + ".py"}}); break;
      case 2:
        h.push_back({{"role", "assistant"},
                     {"content", ""},
                     {"tool_calls", Json::array({{{"function", {{"name", "read"}, {"arguments", {{"path", "src/p" + k}}}}}}})}});
        break;
      case 3: h.push_back({{"role", "tool"}, {"tool_name", "read"}, {"content", ""}}); break;
      default: h.push_back({{"role", "assistant"}, {"content", "Corrigé ✓ — la remise était soustraite deux fois."}});
    }
  }
  // Les résultats d'outils se partagent le reste pour tomber sur la taille voulue.
  std::size_t reste = kTaille - json::taille_dumps(h);
  std::size_t nb = kEntrees / 4;
  std::string morceau;
  while (texte::longueur(morceau) < reste / nb) morceau += "ligne de code — étape… ";
  morceau = texte::debut(morceau, reste / nb);
  for (std::size_t i = 3; i < h.size(); i += 4) h[i]["content"] = morceau;
  h.back()["content"] = h.back()["content"].get<std::string>() + std::string(kTaille - json::taille_dumps(h), '.');
  return h;
}

}  // namespace

int main() {
  auto voisins = std::make_shared<Voisins>(*voisins_par_defaut());
  voisins->detect = [](const std::optional<std::string>&) { return std::string("/tmp"); };
  OptionsAgent o;
  o.client = std::make_shared<ModeleInstantane>();
  o.voisins = voisins;
  o.context_char_budget = 600'000;
  o.on_status = [](const std::string&) {};
  Agent agent(o);
  agent.history = historique();
  agent._demande = "Corrige la remise du panier et lance les tests.";
  for (int i = 0; i < 12; ++i) agent._modifies.push_back("src/fichier_" + std::to_string(i) + ".py");
  agent._dernier_run = "exit 1 — AssertionError: 90 != 80";
  std::set<std::string> connus = {"read", "write", "run"};
  const std::size_t n = agent.history.size();
  if (n != kEntrees || agent.history.taille() != kTaille) {
    std::fprintf(stderr, "historique inattendu : %zu entrées, %zu caractères\n", n, agent.history.taille());
    return 1;
  }

  auto tour = [&] {
    alleger_historique(agent.history, agent.context_char_budget, [&](const std::string& s) { agent._statut(s); },
                       {.proteger_depuis = static_cast<std::int64_t>(n - 1), .max_messages = 320});
    agent._chars_envoyes = _taille_historique(agent.history);
    agent._publier_etat();
    Json message = agent._appeler_modele(true);
    Appels appels = appels_natifs(membre(message, "tool_calls"));
    std::string texte = texte_message(membre(message, "content"));
    if (appels.empty()) appels = appels_dans_le_texte(texte, connus);
    benchmark::DoNotOptimize(Agent::_signature_appels(appels));
    agent.history.tronquer(n);
  };
  auto un_dumps = [&] { benchmark::DoNotOptimize(json::dumps(agent.history.json())); };

  double nous = bench::mediane([&] {
    for (int i = 0; i < 20; ++i) tour();
  }, 9);
  double pair = bench::mediane([&] {
    for (int i = 0; i < 20; ++i) un_dumps();
  }, 9);
  bench::rapporter("agent_round", nous, pair, 3.0);
  return 0;
}
