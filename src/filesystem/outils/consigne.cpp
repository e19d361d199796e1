/*
 * Assembles the system prompt from fixed French text blocks and a few lines written inline. The
 * blocks are constants whose newlines are part of the layout: each ends with a line break, and the
 * blank line before a block comes from its own text, the block before it or the builder. The
 * builder writes a common header, then takes a short read-only path or a longer one that adds the
 * shell and file rules. No state is kept between calls. The header include matters too: its extern
 * declarations give these const pointers external linkage, which they would otherwise lack.
 */
#include "filesystem/outils/consigne.hpp"

namespace velmora::consigne {

// The tool names are typed by hand, not drawn from OUTILS_FICHIERS, so changing a mutation flag
// there means editing this list as well. The final empty line separates the guide from
// _REGLE_PLAN, which the read-only path appends directly.
const char* const _GUIDE_LECTURE =
    "MODE LECTURE SEULE : tu ne peux pas modifier le disque ni lancer de shell.\n"
    "Outils disponibles : tree, ls, find, grep, read, search, todo_write, todo_read, task.\n"
    "\n"
    "Outils :\n"
    "- tree : carte courte (profondeur 2). Sur un gros dépôt, search/grep plutôt qu'un arbre complet.\n"
    "- ls, find : lister un dossier, ou chercher un nom de fichier.\n"
    "- search : index FTS du workspace (chemins, symboles, contenu).\n"
    "- grep : localiser une chaîne. Un hit = chemin relatif, numéro de ligne, une ligne.\n"
    "- read : lire une fenêtre (défaut 100 lignes). Les lignes sont préfixées par N| (numéro). Ce préfixe "
    "n'est pas du code. S'il reste des lignes, has_more est vrai.\n"
    "- todo_write / todo_read : plan de tâches.\n"
    "- task : sous-agent explore (lecture seule) pour cartographier une zone.\n"
    "\n";

// The tree, ls/find, search, grep and read bullets repeat those of _GUIDE_LECTURE word for word,
// so edit both together. It has no run bullet and ends with a single newline, so that the chosen
// _RUN_ text continues the same list.
const char* const _GUIDE_OUTILS =
    "Outils :\n"
    "- tree : carte courte (profondeur 2). Sur un gros dépôt, search/grep plutôt qu'un arbre complet.\n"
    "- ls, find : lister un dossier, ou chercher un nom de fichier.\n"
    "- search : index FTS du workspace (chemins, symboles, contenu).\n"
    "- grep : localiser une chaîne. Un hit = chemin relatif, numéro de ligne, une ligne.\n"
    "- read : lire une fenêtre (défaut 100 lignes). Les lignes sont préfixées par N| (numéro). Ce préfixe "
    "n'est pas du code. S'il reste des lignes, has_more est vrai.\n"
    "- edit : soit old + new (extrait exact unique, sans N|), soit start_line + end_line + new (plage "
    "inclusive). Les deux ensemble : la plage est utilisée si elle recopie old, sinon old. Ne relis pas le "
    "fichier juste après un edit réussi.\n"
    "- write : créer ou remplacer un fichier entier. mkdir : dossier vide.\n"
    "- todo_write / todo_read : plan de tâches pour coordonner.\n"
    "- task : sous-agent (explore | implement | verify) avec brief autonome.\n";

// Used when sandbox holds true. Exactly one of the three run bullets enters a full prompt.
const char* const _RUN_CONFINE =
    "- run : shell confiné (sandbox docker/podman/bwrap/macos selon la machine) dans l'espace de travail "
    "(HOME isolé ; hors workspace bloqué). Le shell utilisateur du REPL utilise le même confinement. && et "
    "pipes permis. Le résultat commence par exit_code. L'utilisateur peut devoir confirmer avant l'exécution.\n";

// Used when sandbox is set and holds false, which is distinct from being absent.
const char* const _RUN_DIRECT =
    "- run : shell dans l'espace de travail (&& et pipes permis), mêmes droits que le processus — pas de "
    "sandbox OS. Le résultat commence par exit_code. Un délai renvoie la sortie déjà produite. L'utilisateur "
    "peut devoir confirmer avant l'exécution.\n";

// Used when sandbox is absent: confinement is worded as a possibility because the caller has not
// settled it.
const char* const _RUN_INDETERMINE =
    "- run : shell dans l'espace de travail (&& et pipes permis). Peut être confiné via bubblewrap selon la "
    "config. Le résultat commence par exit_code. Un délai renvoie la sortie déjà produite. L'utilisateur peut "
    "devoir confirmer avant l'exécution.\n";

// Depends on run, so only the full prompt carries it.
const char* const _REGLE_DEPENDANCES =
    "Dépendances manquantes — règle stricte :\n"
    "Si un run échoue faute d'outil ou de bibliothèque (ModuleNotFoundError, No module named, Cannot find "
    "module, command not found, exit_code 127, paquet npm/pip absent), installe immédiatement via run, puis "
    "réessaie. N'abandonne pas et ne demande pas à l'utilisateur de coller le contenu à la place.\n"
    "- Python : `python -m pip install <paquet>` (ou le venv du projet si présent).\n"
    "- Node : `npm install <paquet>` (ou `npm install` si package.json liste la dépendance).\n"
    "- Binaire système (pdftotext, ffmpeg, …) : `brew install …` / `apt-get install …` selon l'OS, sinon une "
    "lib du même langage dans le workspace (ex. PDF → `pip install pypdf` puis un script Python).\n"
    "Préfère installer dans le workspace (pip/npm) ; les installs système peuvent échouer sous sandbox.\n";

// The scratch path must stay the one Ancre::_reserve exempts, or the model would be sent to a
// place the writing tools refuse.
const char* const _REGLE_FICHIERS =
    "Fichiers — propreté du workspace :\n"
    "Préfère `python -c` / `node -e` / une commande inline plutôt qu'un script fichier.\n"
    "Si tu dois créer un fichier seulement pour exécuter une action (script helper, extraction temporaire, "
    "test jetable), écris-le exclusivement sous `.velmora/scratch/` (invisible pour l'utilisateur ; nettoyé "
    "automatiquement en fin de tour).\n"
    "Ne laisse dans le workspace que les livrables explicitement demandés ou clairement utiles de façon "
    "permanente. Avant de conclure, supprime tout fichier en trop que tu as créé hors scratch (helpers, "
    "copies temporaires, sorties intermédiaires).\n";

// Shared by both modes, so any rewording also reaches the read-only prompt.
const char* const _REGLE_PLAN =
    "Coordination — plan de tâches :\n"
    "Pour une tâche multi-fichiers, un greenfield, ou plus de 2 étapes : appelle `todo_write` (≥2 todos) "
    "**avant** le premier `write`/`edit`. Tiens le plan à jour (in_progress → completed). Ne conclus pas s'il "
    "reste des todos pending/in_progress sans justification. `todo_read` relit le plan. Tâche triviale (≤2 "
    "fichiers) : plan facultatif.\n";

// Full prompt only, since implement and verify sub-agents write or run; the read-only guide offers
// explore alone.
const char* const _REGLE_ORCHESTRE =
    "Orchestration — sous-agents :\n"
    "Pour une tâche large (projet, multi-modules, exploration large) : `todo_write` puis `task` — types "
    "`explore` (lecture), `implement` (écrire), `verify` (run/tests). Plusieurs `task` indépendants dans le "
    "même tour = parallèle. ≤2 fichiers : outils directs OK sans `task`. Ne délègue pas une question "
    "triviale. Le brief `task` doit être autonome (le sous-agent n'a pas ton historique).\n";

const char* const _REGLE_SEARCH =
    "Recherche — sur un dépôt non vide, préfère `search` (index FTS) avant un `tree` profond à la racine. "
    "Puis `read` ciblé.\n";

// Has no leading newline: both paths add the blank line themselves before appending it.
const char* const _REGLE_MCP =
    "Intégrations MCP — les outils nommés `mcp_<serveur>_<outil>` appellent des serveurs MCP connectés "
    "(stdio / HTTP). Pour lister ceux disponibles, regarde la liste d'outils de l'API (noms `mcp_…`) : ne "
    "cherche pas `mcp_` dans le workspace avec search/grep, et n'invente aucun outil absent de cette liste. "
    "Lis la docstring / les args avant d'appeler.\n";

// Opens with a newline to stand apart from the MCP rule. The four tools it names are those marked
// as mutations in OUTILS_FICHIERS.
const char* const _FIN_ANALYSE =
    "\n"
    "Pour une tâche d'analyse : cherche et lis, puis réponds en français. N'essaie pas d'appeler edit, write, "
    "mkdir ou run.\n";

const char* const _FIN_CODE =
    "\n"
    "Pour une tâche de code : planifie si besoin, cherche et lis peu, modifie (ou délègue via task), lance "
    "run, lis l'erreur, corrige, vérifie, puis réponds en français. Ne conclus pas juste après une écriture "
    "s'il existe une vérification raisonnable.\n";

// Builds the text by appending in reading order, so the order of statements is the order the model
// sees.
std::string build_system_prompt(const std::filesystem::path& workspace, const OptionsPrompt& o) {
  std::string p;
  // The size is only an allocation hint; a longer prompt still grows normally.
  p.reserve(4700 + workspace.native().size());
  p += "Tu es Velmora, un agent de code local.\n";
  p += "Espace de travail : ";
  p += workspace.string();
  p += "\n\n";
  p += "Tu n'as aucun accès au disque en dehors des outils. N'invente ni chemin, ni contenu de fichier, ni nom "
       "d'outil.\n";
  p += "Chemins relatifs à l'espace de travail. Un chemin hors de cet espace est refusé.\n";
  p += "Appelle les outils par l'API, pas en collant du JSON dans le texte. Plusieurs outils indépendants "
       "peuvent partir dans le même tour.\n";
  p += "\n";
  if (o.read_only) {
    p += _GUIDE_LECTURE;
    p += _REGLE_PLAN;
    p += _REGLE_SEARCH;
    p += "\n";
    p += _REGLE_MCP;
    p += _FIN_ANALYSE;
    // Returns before sandbox is looked at, so that setting has no effect in read-only mode.
    return p;
  }
  p += _GUIDE_OUTILS;
  // The first test asks whether the optional is empty, not whether it is false, and so guards the
  // dereference. Absent gives _RUN_INDETERMINE, true _RUN_CONFINE, false _RUN_DIRECT.
  p += !o.sandbox ? _RUN_INDETERMINE : *o.sandbox ? _RUN_CONFINE : _RUN_DIRECT;
  // Each rule gets a newline first; as the preceding text already ends its line, this yields one
  // blank line between sections.
  for (const char* regle : {_REGLE_PLAN, _REGLE_ORCHESTRE, _REGLE_SEARCH, _REGLE_DEPENDANCES, _REGLE_FICHIERS}) {
    p += "\n";
    p += regle;
  }
  p += "\n";
  p += _REGLE_MCP;
  p += _FIN_CODE;
  return p;
}

}  // namespace velmora::consigne
