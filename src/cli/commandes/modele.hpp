// Commande /model de la session et choix du client au démarrage (local ou cloud).
#pragma once

#include <string>
#include <vector>

#include "socle/json.hpp"

#include "cli/commandes/session.hpp"

namespace velmora::commandes {

// Gestionnaire de « /model » : sans mot, le modèle courant ; « list », les modèles locaux et cloud ;
// un nom, bascule vers ce modèle et son client puis redessine l'accueil. Écrit par `out`.
// Exceptions : seule une interruption clavier pendant un appel de liste remonte.
void model(Session& session, const std::vector<std::string>& args);

// Choix du client au démarrage : un modèle du catalogue cloud tourne dans le cloud sauf si le serveur
// local le liste sous ce nom exact ; tout autre modèle tourne en local. N'affiche rien.
void choisir_mode_demarrage(Session& session);

// Noms d'une réponse de liste de modèles (`models` : textes, ou objets portant `model` sinon `name`),
// dans l'ordre, doublons et textes vides gardés ; une entrée sans nom est sautée.
std::vector<std::string> iter_ollama_model_names(const json::Valeur& listed);

// --- Pièces internes, exposées pour les tests ----------------------------------------------
void _model_list(Session& session);
std::vector<std::string> _local_model_list(Session& session);
std::vector<std::string> _cloud_entries(Session& session);

}  // namespace velmora::commandes
