// La question posée à l'utilisateur avant de démarrer les serveurs MCP qu'un espace de travail déclare
// dans son propre `mcp.json` : chaque serveur sur une ligne avec tout ce qui décide de ce qui tourne
// (commande, arguments, environnement ; URL et noms d'en-têtes d'un serveur HTTP), puis « o/N » ; ce qui
// ne tient pas à l'écran se lit page après page avant de répondre (`acceptation_pages`). La réponse
// « oui » est retenue dans les réglages de l'utilisateur ; sans terminal pour demander, ou en lecture
// seule, rien ne démarre sans acceptation déjà retenue (ou `--yes`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/acceptation_pages.hpp"
#include "mcp/manager.hpp"

namespace velmora::cli {

inline constexpr std::string_view INVITE_ACCORD = "Démarrer ces serveurs ? [o] oui  [N] non ";
// L'invite d'une page que d'autres suivent : rien n'y est accepté.
inline constexpr std::string_view INVITE_SUITE = "Suite ? [s] ou [o] page suivante  [N] refuser ";

struct OptionsAccord {
  bool oui = false;            // --yes : le fichier est accepté pour cette session (rien n'est retenu)
  bool lecture_seule = false;  // aucune question : seule une acceptation retenue compte
  bool plain = false;          // rien de peint
  bool interactif = false;     // une session interactive suit (où /mcp reload repose la question)
};

// La décision installée sur le gestionnaire MCP, dans l'ordre : fichier déjà accepté → démarre ;
// `oui` → démarre ; lecture seule → sauté ; plein écran actif ou entrée et sortie au terminal → la
// question (plein écran : dans son champ de saisie), page après page, chacune mise en pages pour la
// zone du moment où elle s'écrit : sur une page que d'autres suivent (invite `INVITE_SUITE`), « s » et
// « o » montrent la suivante ; à la dernière (`INVITE_ACCORD`), « o »/« oui » retient l'acceptation et
// démarre ; une page que la fenêtre, rétrécie pendant la question, ne montre plus en entier est
// montrée de nouveau au lieu d'être acceptée ; toute autre réponse, une réponse qui tient Échap (seul
// ou dans la séquence d'une touche), Ctrl-C ou Ctrl-D sautent le fichier ; sinon → sauté. Le recours d'un
// fichier sauté dit comment l'accepter : reposer la question dans la session quand elle est
// interactive et qu'on a pu demander, sinon relancer.
mcp::Accord fabriquer_accord(const OptionsAccord& o);

// Le texte sur une seule ligne logique : caractères de contrôle visibles (`texte::assainir`), saut de
// ligne « ^J », tabulation « ^I », et tout autre caractère non imprimable, ignorable ou qui paraît blanc
// (séparateurs de ligne, contrôles de sens d'écriture, caractères invisibles : remplissages hangeul,
// sélecteurs de variante, motif braille vide…) en « \uXXXX » (« \UXXXXXXXX » au-delà de U+FFFF). Rien
// n'est coupé.
std::string _sur_une_ligne(std::string_view texte);

// Une entrée telle que la question la montre (sans le nom), mots cités comme un shell les relirait :
// « cmd=<commande> <args> · env K=V … » pour un serveur stdio, « url=<URL aux secrets masqués> ·
// en-têtes A, B » pour un serveur HTTP (jamais les valeurs des en-têtes), « (désactivé) » au bout d'un
// serveur éteint. Chaque valeur d'environnement est montrée telle qu'écrite, citée comme les arguments :
// un script lancé peut l'exécuter, quel que soit son nom. Non assaini.
std::string _description_serveur(const mcp::Entree& entree);

// Les serveurs du fichier : nom et ligne « nom — … », chacun sur une ligne logique.
std::vector<ServeurMontre> _lignes_serveurs(const mcp::Serveurs& serveurs);

// Les pages de la question pour cette zone, chacune telle qu'elle s'écrit avant l'invite.
std::vector<PageQuestion> _texte_question(const mcp::FichierEspace& f, bool plain, const ZoneQuestion& zone);

}  // namespace velmora::cli
