// L'invite stylée du mode ligne : une seule session de saisie pour tout le processus (historique en
// mémoire, menu de complétion en plusieurs colonnes ouvert pendant la frappe, barre d'aide sous la
// ligne), dont le compléteur est refait à chaque lecture pour suivre l'espace de travail.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cli/commandes/session.hpp"
#include "terminal/application.hpp"
#include "terminal/fragments.hpp"

namespace velmora::palette {

// Une invite en ligne et les lignes affichées par d'autres fils pendant qu'elle tourne (l'erreur
// standard d'un serveur MCP…) : elles passent au-dessus de sa zone au lieu de s'écrire dedans, à la
// trame qui suit leur arrivée, même arrivées avant que la boucle tourne. Celles que la boucle n'a pas
// eu le temps d'écrire le sont après elle : aucune n'est perdue.
class LignesAuDessus {
 public:
  // Ajoute à `app` (en ligne) le crochet d'avant-dessin qui écrit les lignes reçues ; un seul objet
  // par application, qui doit vivre autant qu'elle.
  explicit LignesAuDessus(terminal::Application& app);
  LignesAuDessus(const LignesAuDessus&) = delete;
  LignesAuDessus& operator=(const LignesAuDessus&) = delete;

  // Installe la sortie au-dessus, fait tourner la boucle, puis retire la sortie et écrit ce qui reste.
  // `avant_boucle` est appelé entre l'installation et la boucle (une ligne y arrive dans la fenêtre où
  // la boucle ne tourne pas encore). Exceptions : celles de `Application::executer`.
  terminal::Application::Fin executer(const std::function<void()>& avant_boucle = {});

 private:
  struct EnAttente;
  terminal::Application& _app;
  std::shared_ptr<EnAttente> _attente;
};

// Lit une ligne avec l'invite de la palette et la rend sans blancs aux bouts.
// Exceptions : FinDeSaisie (Ctrl-D sur une ligne vide, entrée fermée), InterruptionClavier (Ctrl-C) ;
// la session reste utilisable, avec son historique. std::system_error quand le terminal ne peut passer
// en mode brut. Effets de bord : la ligne acceptée entre dans l'historique de la session.
std::string read_line(commandes::Session& state);

// La barre d'aide, en balisage (chaque segment stylé est un élément nommé d'après sa classe).
std::string _bottom_toolbar();
// L'invite pour l'espace de travail de l'agent de la session, en balisage (chemin échappé).
std::string _styled_prompt(const commandes::Session& state);

// Nombre de lignes dans l'historique de la session de saisie (0 avant la première lecture).
std::size_t _taille_historique();

}  // namespace velmora::palette
