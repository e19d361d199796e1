// La fin du programme : une seule séquence pour toutes les sorties, fin ordinaire ou sur échec (fil
// principal), signal de fin SIGHUP, SIGTERM, SIGQUIT ou SIGPIPE et double Ctrl-C d'une requête unique
// (fil de garde des signaux). Dans cet ordre : terminal rendu (sur le fil de garde), requête en cours
// annulée, question de confirmation ouverte refusée et groupes des commandes encore en cours tués, fil
// de requête (mode ligne) ou de tour (plein écran) attendu dans une limite, serveurs MCP arrêtés ;
// l'agent, la session et l'écran ne sont détruits qu'ensuite, par `main`, et seulement quand aucun fil
// de travail ne vit plus. Sinon le processus finit sans rien détruire de ce que ce fil peut toucher.
#pragma once

#include <csignal>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {
class Agent;
namespace mcp {
class McpManager;
}  // namespace mcp
}  // namespace velmora

namespace velmora::cli {

// Statut de fin quand la sortie standard n'a plus de lecteur : celui d'un programme arrêté par SIGPIPE.
inline constexpr int STATUT_SORTIE_FERMEE = 128 + SIGPIPE;

// Ce que la fin arrête, donné par `main` dès que chacun existe (gardé sans en prolonger la vie : `main`
// le tient jusqu'après la séquence).
void tenir_pour_la_fin(const std::shared_ptr<mcp::McpManager>& mcp);
void tenir_pour_la_fin(const std::shared_ptr<Agent>& agent);

// Sortie du programme demandée par l'utilisateur (double Ctrl-C) : la séquence n'attend pas le fil de
// travail et arrête les serveurs sans attendre leur départ. Sûr depuis n'importe quel fil.
void demander_sortie_immediate();
bool sortie_immediate_demandee();

// La séquence sur le fil principal, à la fin de `main`. Rend la main quand la destruction ordinaire
// est sûre (plus aucun fil de travail). Sinon : terminal rendu, `message` écrit sur l'erreur standard
// (« velmora: message », s'il n'est pas vide), toutes les sorties vidées, puis fin du processus avec
// `statut`, sans destructeurs. Quand le fil de garde mène déjà la séquence, attend qu'il finisse le
// processus ; un signal de fin arrivé pendant la séquence la termine par ce signal.
void finir_programme(int statut, const std::string& message = {});

// La séquence sur le fil de garde, pendant que le fil principal travaille encore : ne rend jamais la
// main. `derniere_ligne` (si non vide) est écrite sur la sortie standard juste avant que le terminal
// soit rendu, puis la sortie standard est menée à /dev/null (ce que l'interface écrirait encore
// n'arrive plus au terminal). Fin par `signal` (sans vidage de mémoire), ou avec `statut` quand
// `signal` vaut 0.
[[noreturn]] void finir_depuis_la_garde(int statut, int signal, std::string_view derniere_ligne = {}) noexcept;

}  // namespace velmora::cli
