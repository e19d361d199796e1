/*
 * Holds the constant tables that describe the slash commands, each behind a function that builds
 * it on first call and then returns the same reference. COMMAND_GROUPS is the source for the flat
 * COMMANDS list, while the other tables repeat the command words as keys or members. Nothing here
 * ties those copies together, so renaming a command means updating every table that names it.
 */
#include "cli/commandes/registre.hpp"

namespace velmora::commandes {

// Les tables sont laissées vivantes exprès jusqu'à la fin du processus : un fil tardif peut les lire.

const Ordonne<Ordonne<std::string>>& COMMAND_GROUPS() {
  // Initialisation of a local static runs once even if several threads arrive together, so readers
  // need no lock. Vectors of pairs keep the written order, which a hash map would lose.
  static const auto& t = *new Ordonne<Ordonne<std::string>>{
      {"Général",
       {{"/help", "Aide complète des commandes"},
        {"/status", "État de la session"},
        {"/clear", "Effacer l'écran"},
        {"/version", "Version Velmora"}}},
      {"Workspace",
       {{"/pwd", "Afficher le workspace actuel"},
        {"/path", "Changer ou afficher le workspace"},
        {"/ls", "Lister un répertoire (direct)"},
        {"/tree", "Arborescence d'un répertoire"},
        {"/find", "Chercher des fichiers par motif"},
        {"/read", "Lire un fichier (direct)"},
        {"/grep", "Chercher du texte dans les fichiers"}}},
      {"Session IA",
       {{"/reset", "Réinitialiser la conversation"},
        {"/history", "Historique (summary, show, clear)"},
        {"/plan", "Afficher le plan de tâches (todos)"},
        {"/export", "Exporter la conversation"}}},
      {"Modèle & config",
       {{"/model", "Modèle local ou Cloud (list ou nom)"},
        {"/cloud", "Compte Velmora Cloud (login, usage)"},
        {"/mcp", "Serveurs MCP (list, add, tools, …)"},
        {"/run", "Autorisation run (ask|auto|smart)"},
        {"/tools", "Lister les outils agent"},
        {"/config", "Configuration session"}}},
  };
  return t;
}

const Ordonne<std::string>& COMMANDS() {
  // The lambda is called on the spot and its result kept, so flattening happens once. Calling
  // COMMAND_GROUPS inside it ensures the source table exists first, whichever function is called
  // first.
  static const auto& t = *[] {
    auto* plat = new Ordonne<std::string>;
    // Pairs are copied group by group, so a command added to a group appears here at the matching
    // position without further editing.
    for (const auto& [groupe, commandes] : COMMAND_GROUPS())
      for (const auto& paire : commandes) plat->push_back(paire);
    return plat;
  }();
  return t;
}

const Ordonne<Ordonne<std::string>>& SUBCOMMANDS() {
  // Keys carry the leading slash and the inner words don't. The lookup helper compares exactly and
  // returns the first match, so a repeated key would hide the later entry; a command without
  // subcommands has no entry and gives a null pointer.
  static const auto& t = *new Ordonne<Ordonne<std::string>>{
      {"/history",
       {{"summary", "Résumé de l'historique (défaut)"},
        {"show", "Afficher les derniers messages"},
        {"clear", "Vider l'historique (= /reset)"}}},
      {"/model", {{"list", "Lister les modèles locaux et Cloud"}}},
      {"/cloud",
       {{"login", "Ouvrir une session Velmora Cloud"},
        {"register", "Créer un compte Cloud"},
        {"logout", "Fermer la session Cloud"},
        {"status", "Mode, compte et usage"},
        {"usage", "Consommation Cloud du mois"}}},
      {"/mcp",
       {{"status", "État des serveurs MCP"},
        {"list", "Config fusionnée (global + workspace)"},
        {"add", "Ajouter un serveur (stdio ou --url)"},
        {"remove", "Retirer un serveur"},
        {"enable", "Activer un serveur"},
        {"disable", "Désactiver un serveur"},
        {"tools", "Lister les outils MCP exposés"},
        {"reload", "Recharger config et connexions"}}},
      {"/config", {{"show", "Afficher toute la configuration"}}},
      {"/run",
       {{"ask", "Demander avant chaque run"},
        {"auto", "Exécuter sans demander"},
        {"smart", "Demander seulement si risqué"},
        {"clear", "Effacer les motifs de session"}}},
  };
  return t;
}

const std::unordered_set<std::string>& PATH_COMMANDS() {
  // These three sets share no word: each listed command has one kind of first argument, a folder
  // here, a file or a pattern in the next two.
  static const auto& t = *new std::unordered_set<std::string>{"/path", "/ls", "/tree"};
  return t;
}

const std::unordered_set<std::string>& FILE_COMMANDS() {
  static const auto& t = *new std::unordered_set<std::string>{"/read"};
  return t;
}

const std::unordered_set<std::string>& PATTERN_COMMANDS() {
  static const auto& t = *new std::unordered_set<std::string>{"/grep", "/find"};
  return t;
}

const Ordonne<Ordonne<std::string>>& STATIC_ARGS() {
  // The trailing blanks in entries such as "def " belong to the proposed text, so trimming them
  // would change the pattern. The pattern commands also appear in PATTERN_COMMANDS, whereas
  // "/export" has only this table.
  static const auto& t = *new Ordonne<Ordonne<std::string>>{
      {"/find",
       {{"*", "tous les fichiers"},
        {"*.py", "fichiers Python"},
        {"*.md", "Markdown"},
        {"*.json", "JSON"},
        {"*.txt", "texte"},
        {"*.js", "JavaScript"},
        {"*.ts", "TypeScript"},
        {"README*", "fichiers README"},
        {"test*", "fichiers test"},
        {"config*", "fichiers config"}}},
      {"/grep",
       {{"TODO", "marqueurs TODO"},
        {"FIXME", "marqueurs FIXME"},
        {"import ", "imports"},
        {"def ", "définitions Python"},
        {"class ", "classes Python"},
        {"error", "mot error"},
        {"raise ", "exceptions"}}},
      {"/export",
       {{"conversation.md", "export Markdown"},
        {"conversation.json", "export JSON"},
        {"export.md", "export Markdown"},
        {"export.json", "export JSON"},
        {"history.md", "historique Markdown"}}},
  };
  return t;
}

}  // namespace velmora::commandes
