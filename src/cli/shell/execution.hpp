// Exécution d'une ligne shell du prompt : cinq verbes traités dans le programme (cd, pwd, clear, help,
// history) pour synchroniser le workspace agent, toute autre ligne lancée via le sandbox agent (ou
// shell nu si sandbox off), au terminal en mode ligne, capturée dans le journal en plein écran.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filesystem/operations/sandbox.hpp"

namespace velmora {
class Agent;
}

namespace velmora::shell {

// Entrées : la ligne tapée, l'agent de la session, `plain` (aucune couleur).
// Sortie : toujours vrai (la ligne est traitée, erreurs comprises).
// Effets de bord : `cd` change le dossier du processus et le workspace de l'agent (conversation oubliée) ;
// une commande externe s'exécute dans le workspace. Messages au journal en plein écran, sinon au terminal.
// Exceptions : celles du redessin et de `set_workspace` hors erreurs système.
bool run(std::string_view line, Agent& agent, bool plain = false);

// --- Pièces internes, exposées pour les tests ----------------------------------------------

void _change_directory(const std::vector<std::string>& args, Agent& agent, bool plain);
void _clear_screen(Agent& agent, bool plain = false);
void _show_help(bool plain);
// Un texte vers le journal (plein écran) ou la sortie standard, inchangé.
void _emettre(std::string_view text);
// Message ordinaire, peint INK sauf `plain` ou s'il porte déjà une séquence d'échappement.
void _print_output(std::string_view text, bool plain);
// Message d'erreur, peint RED sauf `plain` ou déjà coloré ; sur l'erreur standard hors plein écran.
void _print_error(std::string_view text, bool plain);

bool _exec_subprocess(std::string_view line, Agent& agent, bool plain);
bool _exec_capture(const operations::Preparation& prep, bool plain);
void _nettoyer_prep(const operations::Preparation& prep);

// Environnement de l'enfant : celui de la préparation (LC_ALL gardé s'il est non vide), sinon celui du
// programme ; LC_ALL vaut « C.UTF-8 » quand il n'est pas gardé. Plan bubblewrap : son environnement
// réduit, tel quel.
processus::Environnement _environnement_enfant(const operations::Preparation& prep);
// Ligne de fin d'une commande capturée : vide pour 0, « interrompu » pour un signal, « code N » sinon ;
// avec les couleurs, deux blancs, « · » et le tout atténué.
std::string _ligne_fin(int code, bool plain);
// Texte d'une sortie capturée : UTF-8 décodé avec remplacement, CR LF et CR seuls changés en LF,
// contrôles rendus visibles (séquences de style gardées), tête et queue quand le milieu a été perdu.
std::string _texte_capture(const processus::Capture& c);

inline constexpr const char* AIDE_SHELL =
    "\n"
    "        Velmora — trois portes dans le prompt :\n"
    "\n"
    "        SHELL   ls, cd, pwd, cat, mkdir, rm, cp, mv, grep, find, tree…\n"
    "                (sandbox identique à l'outil run, si actif)\n"
    "\n"
    "        /CMD    /help · /path · /reset · /status · /model …  (↑↓ Tab pour naviguer)\n"
    "\n"
    "        AGENT   tout le reste → envoyé à Velmora + Ollama\n"
    "\n"
    "        quit    quitter Velmora\n"
    "    ";
inline constexpr const char* TEXTE_HISTORY = "Velmora ne garde pas l'historique shell.";

}  // namespace velmora::shell
