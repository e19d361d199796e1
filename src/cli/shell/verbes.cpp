/*
 * Holds the fixed tables of the built-in shell as ordered lists of pairs, and the function that
 * turns a typed word into the key used to search them. Entries keep the order written here,
 * because `chercher` scans from the top and nothing sorts. The tables are built from top to bottom
 * when the program starts, so one that reads another must stand below it: SHELL_VERBS after
 * SHELL_COMMANDS, SHELL_FLAG_VALUES after NIVEAUX and LIGNES. A typed word goes through
 * `canonical_verb` first; its result is the key for argument kinds, options and option values.
 */
#include "cli/shell/verbes.hpp"

#include "socle/texte.hpp"

namespace velmora::shell {

// Keys must be in lowercase, since the lookup is made on a lowercased word. Expansion happens
// once: an alias pointing to another alias would stop at that second name.
const Paires ALIASES = {
    {"cs", "cd"},
    {"ll", "ls -la"},
    {"la", "ls -A"},
    {"cls", "clear"},
};

// The aliases have entries of their own because SHELL_VERBS is built from these keys: a word
// present in ALIASES but absent here would not count as a shell verb.
const Paires SHELL_COMMANDS = {
    {"cd", "Changer de répertoire (et workspace)"},
    {"cs", "Alias de cd"},
    {"pwd", "Afficher le répertoire courant"},
    {"ls", "Lister un répertoire"},
    {"ll", "Alias de ls -la"},
    {"la", "Alias de ls -A"},
    {"cat", "Afficher le contenu d'un fichier"},
    {"mkdir", "Créer un répertoire"},
    {"rmdir", "Supprimer un répertoire vide"},
    {"rm", "Supprimer un fichier ou un répertoire"},
    {"cp", "Copier un fichier ou un répertoire"},
    {"mv", "Déplacer / renommer"},
    {"touch", "Créer un fichier vide / mettre à jour mtime"},
    {"echo", "Afficher du texte"},
    {"clear", "Effacer l'écran"},
    {"cls", "Alias de clear"},
    {"whoami", "Utilisateur courant"},
    {"hostname", "Nom de la machine"},
    {"date", "Date et heure"},
    {"which", "Emplacement d'une commande"},
    {"head", "Premières lignes d'un fichier"},
    {"tail", "Dernières lignes d'un fichier"},
    {"wc", "Compter lignes / mots / octets"},
    {"find", "Chercher des fichiers"},
    {"grep", "Chercher du texte dans des fichiers"},
    {"tree", "Arborescence"},
    {"du", "Taille disque"},
    {"df", "Espace disque des volumes"},
    {"file", "Type d'un fichier"},
    {"stat", "Métadonnées d'un fichier"},
    {"realpath", "Chemin canonique"},
    {"basename", "Dernier segment d'un chemin"},
    {"dirname", "Répertoire parent d'un chemin"},
    {"env", "Variables d'environnement"},
    {"printenv", "Afficher une variable d'environnement"},
    {"uname", "Informations système"},
    {"uptime", "Temps depuis le boot"},
    {"history", "Historique (non conservé)"},
    {"help", "Aide des modes shell / / / agent"},
};

// Les premiers mots d'une ligne shell sont les entrées du menu : la liste n'est tenue qu'une fois.
const std::set<std::string, std::less<>> SHELL_VERBS = [] {
  std::set<std::string, std::less<>> verbes;
  // The set gives a fast membership test but sorts its words, so the menu order survives in
  // SHELL_COMMANDS alone.
  for (const auto& [verbe, description] : SHELL_COMMANDS) verbes.insert(verbe);
  return verbes;
}();

// Aliases have no entry: "cs" finds "dirs" once reduced to "cd". Verbs without an entry, such as
// pwd or echo, make `chercher` return nullptr, which the caller must test.
const Paires SHELL_ARG_KIND = {
    {"cd", "dirs"},        {"mkdir", "dirs"},    {"rmdir", "dirs"},    {"ls", "paths"},
    {"tree", "paths"},     {"du", "paths"},      {"df", "paths"},      {"stat", "paths"},
    {"file", "paths"},     {"realpath", "paths"}, {"basename", "paths"}, {"dirname", "paths"},
    {"cp", "paths"},       {"mv", "paths"},      {"touch", "paths"},   {"cat", "paths"},
    {"head", "paths"},     {"tail", "paths"},    {"rm", "paths"},      {"wc", "paths"},
    {"find", "find"},      {"grep", "grep"},     {"which", "verbs"},   {"printenv", "env"},
};

// Options are compared as whole strings, so grouped forms such as "-la" and "-rf" need entries of
// their own.
const Table<Paires> SHELL_FLAGS = {
    {"ls",
     {{"-l", "format long"},
      {"-a", "inclure les cachés"},
      {"-A", "cachés sauf . et .."},
      {"-la", "long + cachés"},
      {"-h", "tailles lisibles"},
      {"-R", "récursif"},
      {"-t", "trier par date"},
      {"-1", "un par ligne"}}},
    {"rm",
     {{"-r", "récursif"},
      {"-f", "forcer"},
      {"-rf", "récursif forcé"},
      {"-i", "confirmer chaque fichier"},
      {"-v", "verbeux"}}},
    {"mkdir", {{"-p", "créer les parents"}, {"-v", "verbeux"}}},
    {"rmdir", {{"-p", "supprimer les parents vides"}, {"-v", "verbeux"}}},
    {"cp",
     {{"-r", "récursif"},
      {"-i", "confirmer l'écrasement"},
      {"-n", "ne pas écraser"},
      {"-v", "verbeux"},
      {"-a", "archive (perms + récursif)"}}},
    {"mv", {{"-i", "confirmer l'écrasement"}, {"-n", "ne pas écraser"}, {"-v", "verbeux"}}},
    {"grep",
     {{"-n", "numéros de ligne"},
      {"-i", "insensible à la casse"},
      {"-r", "récursif"},
      {"-l", "noms de fichiers seulement"},
      {"-E", "extended regexp"},
      {"-v", "inverser la correspondance"},
      {"-c", "compter les correspondances"}}},
    {"find",
     {{"-name", "filtrer par nom"},
      {"-iname", "nom insensible à la casse"},
      {"-type", "filtrer par type"},
      {"-maxdepth", "profondeur maximale"}}},
    {"head", {{"-n", "nombre de lignes"}}},
    {"tail", {{"-n", "nombre de lignes"}, {"-f", "suivre les ajouts"}}},
    {"tree", {{"-L", "profondeur maximale"}, {"-a", "inclure les cachés"}, {"-d", "répertoires seulement"}}},
    {"du", {{"-h", "tailles lisibles"}, {"-s", "résumé"}, {"-a", "tous les fichiers"}, {"-d", "profondeur"}}},
    {"df", {{"-h", "tailles lisibles"}, {"-T", "type de filesystem"}}},
    {"wc", {{"-l", "lignes"}, {"-w", "mots"}, {"-c", "octets"}}},
    {"cat", {{"-n", "numéroter les lignes"}}},
};

namespace {
// Shared by tree -L, du -d and find -maxdepth: a change here shows in the three menus.
const Paires NIVEAUX = {{"1", "1 niveau"}, {"2", "2 niveaux"}, {"3", "3 niveaux"}};
// Shared by the -n option of head and tail.
const Paires LIGNES = {{"10", "10 lignes"}, {"20", "20 lignes"}, {"50", "50 lignes"}};
}  // namespace

// Takes two lookups, verb then option: "find", then "-type", leads to f, d and l. An option
// without suggested values, such as ls -l, has no entry.
const Table<Table<Paires>> SHELL_FLAG_VALUES = {
    {"head", {{"-n", LIGNES}}},
    {"tail", {{"-n", LIGNES}}},
    {"tree", {{"-L", NIVEAUX}}},
    {"du", {{"-d", NIVEAUX}}},
    {"find",
     {{"-name",
       {{"*", "tous les fichiers"},
        {"*.py", "fichiers Python"},
        {"*.md", "Markdown"},
        {"*.json", "JSON"},
        {"*.txt", "texte"},
        {"*.js", "JavaScript"},
        {"*.ts", "TypeScript"}}},
      {"-iname", {{"*", "tous les fichiers"}, {"*.py", "fichiers Python"}, {"*.md", "Markdown"}}},
      {"-type", {{"f", "fichier"}, {"d", "répertoire"}, {"l", "lien symbolique"}}},
      {"-maxdepth", NIVEAUX}}},
};

// The blank at the end of "def " keeps the pattern from matching "default", so these texts must
// not be trimmed.
const Paires SHELL_GREP_PATTERNS = {
    {"TODO", "marqueurs TODO"}, {"FIXME", "marqueurs FIXME"}, {"import ", "imports"},
    {"def ", "définitions Python"}, {"class ", "classes Python"}, {"error", "mot error"},
    {"raise ", "exceptions"},
};

// Traced on "LL": lowercased to "ll", expanded to "ls -la", cut to "ls". A word that is no alias
// comes back in lowercase, known verb or not, so the result does not prove that the verb exists.
std::string canonical_verb(std::string_view verb) {
  std::string mot = texte::minuscules(verb);
  if (const std::string* exp = chercher(ALIASES, mot)) mot = *exp;
  // The split comes after the expansion because an expansion may carry options.
  auto m = texte::mots(mot);
  // A blank word gives an empty list, on which front() would be undefined.
  return m.empty() ? std::string() : m.front();
}

}  // namespace velmora::shell
