// Transport MCP sur les flux standard d'un enfant : un message JSON par ligne sur son entrée et sa
// sortie ; son erreur standard est un tube lu sans cesse, ligne à ligne (l'enfant ne tient jamais le
// terminal). L'enfant lui-même est surveillé : sa mort se voit même quand un petit-enfant garde sa
// sortie ouverte. Fermer : entrée fermée, courte attente, puis SIGTERM, puis SIGKILL au groupe de
// l'enfant.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/transports.hpp"
#include "socle/processus.hpp"

namespace velmora::mcp {

// Environnement d'un serveur enfant : HOME, LOGNAME, PATH, SHELL, TERM et USER du programme (ceux qui
// sont posés et dont la valeur ne commence pas par « () »), puis les variables configurées par-dessus.
processus::Environnement environnement_enfant(const std::map<std::string, std::string>& configure);

struct ParametresStdio {
  std::string command;
  std::vector<std::string> args;
  std::optional<std::map<std::string, std::string>> env;  // absent : aucune variable ajoutée
  std::optional<std::string> cwd;                         // absent : le dossier courant
  // Reçoit chaque ligne de l'erreur standard de l'enfant (sans fin de ligne, bornée à
  // `MAX_LIGNE_ERREUR` octets), sur le fil de la boucle ; vide : lignes jetées.
  std::function<void(std::string)> sur_erreur;
};

// Longueur maximale d'une ligne d'erreur rapportée ; la suite de la ligne est remplacée par « … ».
inline constexpr std::size_t MAX_LIGNE_ERREUR = 4096;
std::shared_ptr<Transport> transport_stdio(std::shared_ptr<Boucle> boucle, ParametresStdio p);

}  // namespace velmora::mcp
