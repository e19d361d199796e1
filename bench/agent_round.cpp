// Agent::ask tel qu'un utilisateur le lance, sur une conversation déjà longue (320 entrées, 500 000
// caractères) : 40 tours (le plafond de tours par défaut) où le modèle demande chaque fois `read` d'un
// fichier du workspace (l'outil réel, sur un vrai fichier), puis la réponse finale. Le fournisseur est en
// mémoire et scripté : à chaque appel il écrit en entier, d'un bloc, le corps de la requête tel que
// l'enverrait le client local (modèle, messages, schémas des outils), sans l'envoyer, puis rend aussitôt
// la réponse suivante ; s'y ajoute le travail propre de l'agent (allègement et fenêtre d'entrées, bloc
// d'état, lecture des appels, détection des lots répétés, exécution de l'outil, tenue de l'historique).
// Budget de contexte relevé à 600 000 caractères (un réglage de l'utilisateur) pour que la conversation
// garde sa taille d'un tour à l'autre. Le pair écrit les mêmes corps, relevés lors d'une requête hors
// mesure, avec le même écrivain et sans mémoire non plus (le client réel garde la forme écrite des
// entrées d'un appel à l'autre ; ici aucun côté ne le fait) : le rapport dit ce que coûte le travail de
// l'agent autour de l'écriture des requêtes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "agent/fournisseur_schemas.hpp"
#include "agent/messages.hpp"
#include "commun.hpp"
#include "outils/fixtures.hpp"
#include "socle/fichiers.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace {

using Json = velmora::json::Valeur;
using namespace velmora;

constexpr std::size_t ENTREES = 320;
constexpr std::size_t TAILLE = 500'000;
constexpr int TOURS = 40;

// Le modèle scripté : `read` de src/panier.py à une ligne de départ chaque fois différente (un lot
// répété serait écarté), puis une réponse en texte.
class ModeleScripte : public ModelProvider {
 public:
  ChatReply chat(const std::string& model, const Historique& history,
                 const std::optional<std::vector<OutilPtr>>& tools) override {
    return ecrire(model, history.json(), tools);
  }
  ChatReply chat(const std::string& model, const Json& messages,
                 const std::optional<std::vector<OutilPtr>>& tools) override {
    return ecrire(model, messages, tools);
  }
  // Le corps tel que l'écrit le client local (voir ollama::Client::chat), d'un bloc, puis la réponse.
  ChatReply ecrire(const std::string& model, const Json& messages, const std::optional<std::vector<OutilPtr>>& tools) {
    std::optional<Json> schemas;
    if (tools) schemas = tools->empty() ? Json::array() : *_outils_pour_json(tools);
    std::string corps = "{\"model\": ";
    json::dumps_dans(corps, model);
    corps += ", \"messages\": ";
    json::dumps_dans(corps, messages);
    if (schemas) {
      corps += ", \"tools\": ";
      json::dumps_dans(corps, *schemas);
    }
    corps += ", \"stream\": false}";
    octets += corps.size();
    if (releve) {
      Json c = Json::object();
      c["model"] = model;
      c["messages"] = messages;
      if (schemas) c["tools"] = std::move(*schemas);
      c["stream"] = false;
      releve->push_back(std::move(c));
    }
    return repondre(tools);
  }
  ChatReply repondre(const std::optional<std::vector<OutilPtr>>& tools) {
    ChatReply r;
    if (tools && _appels < TOURS) {
      ++_appels;
      r.message = {{"role", "assistant"},
                   {"content", ""},
                   {"tool_calls", Json::array({{{"function",
                                                 {{"name", "read"},
                                                  {"arguments", {{"path", "src/panier.py"}, {"start_line", _appels}}}}}}})}};
    } else {
      r.message = {{"role", "assistant"}, {"content", "La remise était soustraite deux fois ; c'est corrigé."}};
    }
    return r;
  }
  Json list() override { return Json::object(); }
  void close() override {}
  void rembobiner() { _appels = 0; }
  int appels() const { return _appels; }
  std::size_t octets = 0;                // taille des corps écrits
  std::vector<Json>* releve = nullptr;  // présent : chaque corps y est gardé

 private:
  int _appels = 0;
};

// 320 entrées (système, puis demandes, appels, résultats et réponses) pour 500 000 caractères.
Json conversation(const std::string& systeme) {
  Json h = Json::array();
  h.push_back(entree_systeme(systeme));
  for (std::size_t i = 1; i < ENTREES; ++i) {
    const std::string k = std::to_string(i);
    switch (i % 4) {
      case 1: h.push_back(entree_utilisateur("Corrige « calculer_total » dans src/panier_" + k + ".py")); break;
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
  const std::size_t reste = TAILLE - json::taille_dumps(h);
  const std::size_t nb = ENTREES / 4;
  std::string morceau;
  while (texte::longueur(morceau) < reste / nb) morceau += "ligne de code — étape… ";
  morceau = texte::debut(morceau, reste / nb);
  for (std::size_t i = 3; i < h.size(); i += 4) h[i]["content"] = morceau;
  h.back()["content"] = h.back()["content"].get<std::string>() + std::string(TAILLE - json::taille_dumps(h), '.');
  return h;
}

}  // namespace

int main() {
  velmora::test::DossierTemp espace("velmora-bench");
  std::string source;
  for (int n = 1; n <= 200; ++n)
    source += "def calculer_total_" + std::to_string(n) + "(panier):\n    return sum(p.prix for p in panier)  # remise\n";
  std::filesystem::create_directories(espace / "src");
  std::error_code ec;
  if (!fichiers::ecrire_atomique(espace / "src" / "panier.py", source, ec)) return 1;

  auto modele = std::make_shared<ModeleScripte>();
  OptionsAgent o;
  o.client = modele;
  o.workspace = espace.chemin().native();
  o.context_char_budget = 600'000;
  auto agent = Agent::files(o);
  const Json depart = conversation(agent->history[0]["content"].get<std::string>());
  agent->history = depart;
  if (agent->history.size() != ENTREES || agent->history.taille() != TAILLE) {
    std::fprintf(stderr, "historique inattendu : %zu entrées, %zu caractères\n", agent->history.size(),
                 agent->history.taille());
    return 1;
  }

  // Chaque requête part de la même conversation, remise en place hors mesure.
  auto chrono = [](const auto& f) {
    const auto d = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - d).count();
  };
  std::size_t garde = 0;
  auto une_requete = [&] {
    agent->history = depart;
    modele->rembobiner();
    return chrono([&] { garde += agent->ask("Corrige la remise du panier.").size(); });
  };
  // Une requête hors mesure relève les corps écrits : le pair écrit les mêmes.
  std::vector<Json> corps;
  modele->releve = &corps;
  une_requete();
  modele->releve = nullptr;
  const std::size_t octets_requete = modele->octets;
  auto memes_corps = [&] {
    return chrono([&] {
      for (const auto& c : corps) garde += json::dumps(c).size();
    });
  };
  // Les 40 tours ont eu lieu et l'outil a bien lu le fichier.
  const Json& dernier_resultat = agent->history[agent->history.size() - 3];  // puis le rappel du budget et la réponse
  if (modele->appels() != TOURS || dernier_resultat["role"] != "tool" ||
      dernier_resultat["content"].get<std::string>().find("calculer_total_40") == std::string::npos) {
    std::fprintf(stderr, "requête inattendue : %d tours, dernier résultat %s\n", modele->appels(),
                 json::dumps(dernier_resultat).substr(0, 300).c_str());
    return 1;
  }
  std::size_t octets_pair = 0;
  for (const auto& c : corps) octets_pair += json::dumps(c).size();
  if (corps.size() != TOURS + 1 || octets_pair != octets_requete || octets_requete < TOURS * TAILLE) {
    std::fprintf(stderr, "corps de requête inattendus : %zu corps, %zu octets (pair : %zu)\n", corps.size(),
                 octets_requete, octets_pair);
    return 1;
  }
  const auto mesure = bench::medianes_alternees_mesurees(une_requete, memes_corps, 21);
  std::fprintf(stderr, "agent_round : ask %.1f ms, mêmes corps écrits %.1f ms (%zu octets)\n", mesure.nous * 1e3,
               mesure.pair * 1e3, octets_requete);
  bench::rapporter("agent_round", mesure, 1.5);
  return garde == 0;
}
