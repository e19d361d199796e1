// Analyse des options de la ligne de commande de `velmora` : une requête facultative et les options de
// modèle, d'affichage et de sûreté ; options longues abrégeables en tout préfixe sans ambiguïté, valeur
// après « = » ou dans l'argument suivant, choix contrôlés, aide et messages d'erreur en français.
// N'écrit rien et ne termine rien : l'appelant imprime le texte rendu et sort avec le statut rendu.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora::cli {

// Les options lues, un champ par option.
struct OptionsLues {
  std::optional<std::string> prompt;     // la requête unique
  std::optional<std::string> workspace;  // -w, --workspace
  std::string model;                     // --model (défaut : DEFAULT_MODEL)
  std::string host;                      // --host (défaut : DEFAULT_HOST)
  bool plain = false;
  bool read_only = false;
  bool sandbox = false;
  bool no_sandbox = false;
  std::string sandbox_backend = "auto";  // auto, docker, podman, bwrap, macos
  bool sandbox_no_net = false;
  bool yes = false;
  std::optional<std::string> run_mode;   // ask, auto, smart
};

// Issue de l'analyse : les options, ou un texte à imprimer et un statut de sortie (0 après l'aide, sur
// la sortie standard ; 2 après une erreur, sur l'erreur standard).
struct AnalyseOptions {
  std::optional<OptionsLues> options;
  std::string texte;
  int statut = 0;
};

// Entrées : les arguments après le chemin du programme ; les valeurs par défaut de `--model` et `--host`.
// Sortie : voir AnalyseOptions. Ne lève pas.
AnalyseOptions analyser_options(const std::vector<std::string>& args, const std::string& model_defaut,
                                const std::string& host_defaut);

// La ligne d'usage, suivie d'un saut de ligne.
std::string texte_usage();
// La page d'aide entière : usage, description, arguments dans leur ordre de déclaration, épilogue.
std::string texte_aide();

}  // namespace velmora::cli
