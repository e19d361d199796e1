// Banc d'essai des commandes « / » : un HOME et un espace temporaires, un agent sans modèle réel dont
// les outils sont de simples noms, une session, et le passage d'une ligne par l'aiguillage avec la
// capture de la sortie et de l'erreur standard.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "agent/agent.hpp"
#include "agent/registre.hpp"
#include "agent/voisins.hpp"
#include "cli/commandes/aiguillage.hpp"
#include "cli/commandes/session.hpp"
#include "outils/capture.hpp"
#include "outils/fixtures.hpp"

namespace velmora::commandes::test_banc {

using Json = velmora::json::Valeur;

struct Sortie {
  std::string out;
  std::string err;
};

inline OutilPtr outil_nomme(const std::string& nom) {
  auto o = std::make_shared<Outil>();
  o->nom = nom;
  o->fn = [](const Json&) { return std::string("{}"); };
  return o;
}

struct Banc {
  test::HomeTemp home;
  test::EspaceTemp espace;
  test::DossierCourant depart;  // le code essayé peut changer le dossier courant
  std::shared_ptr<Voisins> v = std::make_shared<Voisins>(*voisins_par_defaut());
  std::shared_ptr<Agent> agent;
  std::unique_ptr<Session> session;

  // `outils` : les noms du registre de l'agent (aucun outil du plan ni des sous-agents).
  explicit Banc(std::vector<std::string> outils = {"read", "grep"},
                std::function<void(OptionsAgent&)> reglage = {}) {
    v->default_tools = [outils](const OptionsOutils&) {
      auto t = std::make_shared<Tools>();
      for (const auto& n : outils) t->add(outil_nomme(n));
      return t;
    };
    v->outils_plan = [](const std::shared_ptr<Plan>&) { return std::vector<OutilPtr>{}; };
    v->outils_task = [](Agent&) { return std::vector<OutilPtr>{}; };
    v->build_system_prompt = [](const OptionsOutils&) { return std::string("PROMPT"); };
    OptionsAgent o;
    o.model = "m";
    o.workspace = espace.racine().string();
    o.voisins = v;
    if (reglage) reglage(o);
    agent = Agent::files(std::move(o));
    session.reset(new Session{.agent = agent, .model = "m", .ollama_host = "http://127.0.0.1:11434"});
  }

  // L'espace de l'agent (absolu, liens résolus).
  std::string ws() const { return agent->workspace; }

  Sortie lancer(const std::string& ligne) {
    test::CaptureFlux sortie(1);
    test::CaptureFlux erreur(2);
    run(ligne, *session);
    Sortie s;
    s.err = erreur.finir();
    s.out = sortie.finir();
    return s;
  }
};

}  // namespace velmora::commandes::test_banc
