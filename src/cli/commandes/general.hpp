// Commandes générales : aide, outils de l'agent, version, effacement de l'écran et état de la session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commandes/session.hpp"

namespace velmora::commandes {

// /help : l'aide groupée de toutes les commandes (les arguments sont ignorés).
void help_cmd(Session& session, const std::vector<std::string>& args);
// /tools : les noms des outils de l'agent, dans l'ordre du registre.
void tools(Session& session, const std::vector<std::string>& args);
// /version : « Velmora » et la version effective.
void version_cmd(Session& session, const std::vector<std::string>& args);
// /clear : efface l'écran et redessine l'accueil (l'historique reste).
void clear(Session& session, const std::vector<std::string>& args);
// /status : l'état de la session en un bloc sans couleur.
void status(Session& session, const std::vector<std::string>& args);

// Le texte de l'aide (lignes jointes par « \n », sans fin de ligne finale).
std::string texte_aide();

// Les valeurs du bloc d'état.
struct Statut {
  std::string workspace{};
  std::string model{};
  std::string ollama_host{};
  std::vector<std::string> outils{};
  std::int64_t tours = 0;
  std::int64_t rounds = 0;
  bool cloud = false;
  bool read_only = false;
  bool confirm_run = false;
  std::string run_mode{};
  bool sandbox = false;
  std::string sandbox_backend{};
  std::int64_t chars_envoyes = 0;
  std::int64_t context_char_budget = 0;
  std::int64_t ask_char_budget = 0;
  std::int64_t todos = 0;
};

// Le bloc d'état : douze lignes, treize avec un plafond par requête. En mode cloud, l'adresse du
// service est lue à cet appel.
std::string formater_statut(const Statut& s);
// Une ligne du bloc : la clé bourrée d'espaces à 12 caractères (jamais coupée), « : », la valeur.
std::string _champ(std::string_view cle, std::string_view valeur);

}  // namespace velmora::commandes
