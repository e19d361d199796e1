// La session de la ligne de commande : l'état partagé que reçoivent chaque commande « / », le
// complément de l'invite et la session plein écran. Construite une fois par le lanceur, elle vit
// jusqu'à la fin du processus.
//
// Plusieurs fils la touchent (le fil de l'interface plein écran lit pendant qu'une commande tourne
// sur le fil de sa ligne) : `model` est lu et réécrit entier sous un verrou, `confirm_run` est
// atomique, la politique run se protège elle-même ; les autres champs ne sont jamais réécrits.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "agent/agent.hpp"
#include "mcp/manager.hpp"
#include "run_policy.hpp"

namespace velmora::commandes {

// Un texte lu et remplacé entier sous un court verrou, depuis n'importe quel fil.
class TextePartage {
 public:
  TextePartage(std::string valeur = {}) : _valeur(std::move(valeur)) {}  // NOLINT : conversion voulue
  TextePartage(const char* valeur) : _valeur(valeur) {}                  // NOLINT : conversion voulue
  TextePartage(const TextePartage&) = delete;
  TextePartage& operator=(const TextePartage&) = delete;

  std::string get() const {
    std::lock_guard l(_m);
    return _valeur;
  }
  void set(std::string valeur) {
    std::lock_guard l(_m);
    _valeur.swap(valeur);
  }
  operator std::string() const { return get(); }  // NOLINT : lecture naturelle

 private:
  mutable std::mutex _m;
  std::string _valeur;
};

// Enregistrement simple, un champ par rubrique, dans cet ordre ; construit avec des initialiseurs
// désignés. `agent`, `model` et `ollama_host` doivent toujours être donnés. Chaque session construite
// sans politique reçoit la sienne (mode « smart », aucun motif).
struct Session {
  std::shared_ptr<Agent> agent;                  // la conversation ; jamais remplacé
  TextePartage model;                            // modèle en usage ; réécrit par /model
  std::string ollama_host;                       // adresse du serveur de modèles local
  bool plain = false;                            // sortie simple demandée
  bool read_only = false;                        // session en lecture seule
  std::atomic<bool> confirm_run = false;         // une commande du modèle peut demander confirmation ; réécrit par /run
  std::shared_ptr<RunPolicy> run_policy = std::make_shared<RunPolicy>();  // l'objet que consulte la confirmation
  bool sandbox = false;                          // les commandes tournent vraiment dans un bac à sable
  std::string sandbox_backend{};                 // nom court du moteur, vide sans bac à sable
  std::shared_ptr<mcp::McpManager> mcp{};        // gestionnaire MCP du processus, ou rien
};

}  // namespace velmora::commandes
