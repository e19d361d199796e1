/*
 * Turns a "/" line into a call to its handler: run trims and splits the line, lowercases the first
 * word, then walks the table until a word matches. The table joins two sources that must agree,
 * the registry for the words and their order, and a local map for the functions. Adding a command
 * therefore means changing both, or building the table throws. The table is built on first use and
 * shared by later calls.
 */
#include "cli/commandes/aiguillage.hpp"

#include <stdexcept>
#include <unordered_map>

#include "cli/commandes/affichage.hpp"
#include "cli/commandes/configuration.hpp"
#include "cli/commandes/conversation.hpp"
#include "cli/commandes/espace.hpp"
#include "cli/commandes/general.hpp"
#include "cli/commandes/mcp.hpp"
#include "cli/commandes/modele.hpp"
#include "cli/commandes/nuage.hpp"
#include "cli/commandes/registre.hpp"
#include "cli/commandes/run_mode.hpp"
#include "socle/mots_shell.hpp"
#include "socle/texte.hpp"

namespace velmora::commandes {

std::vector<std::string> decouper_ligne(std::string_view ligne) { return mots_shell::decouper(ligne); }

namespace {

// Le gestionnaire de chaque mot de commande. Les mots et leur ordre viennent du registre : une
// commande du registre sans gestionnaire, ou un gestionnaire dont le mot n'y est pas, arrête la
// construction de la table, au lancement.
const std::unordered_map<std::string_view, Gestionnaire>& gestionnaires_par_mot() {
  // The keys are views on string literals, which live as long as the program, so the map can hold
  // string_view without owning any text.
  static const auto& t = *new std::unordered_map<std::string_view, Gestionnaire>{
      {"/help", help_cmd},   {"/status", status},   {"/clear", clear},     {"/version", version_cmd},
      {"/pwd", pwd},         {"/path", path},       {"/ls", ls},           {"/tree", tree},
      {"/find", find},       {"/read", read},       {"/grep", grep},       {"/reset", reset},
      {"/history", history}, {"/plan", plan_cmd},   {"/export", export_},  {"/model", model},
      {"/cloud", cloud_cmd}, {"/mcp", mcp_cmd},     {"/run", run_mode_cmd}, {"/tools", tools},
      {"/config", config},
  };
  return t;
}

}  // namespace

TableGestionnaires _accorder(const std::vector<std::string>& mots,
                             const std::unordered_map<std::string_view, Gestionnaire>& par_mot) {
  TableGestionnaires table;
  for (const std::string& mot : mots) {
    auto it = par_mot.find(mot);
    if (it == par_mot.end()) throw std::logic_error("commande sans gestionnaire : " + mot);
    table.emplace_back(mot, it->second);
  }
  // Each word has found its handler by now, so with distinct words a size difference can only mean
  // a handler left over: 20 words against 21 handlers throws.
  if (table.size() != par_mot.size()) throw std::logic_error("gestionnaire d'une commande absente du registre");
  return table;
}

const TableGestionnaires& table_gestionnaires() {
  // Laissée vivante exprès jusqu'à la fin du processus, comme les tables du registre.
  static const auto& t = *[] {
    // If _accorder throws here, the static stays uninitialised and the exception reaches the
    // caller; a later call would try the build again.
    std::vector<std::string> mots;
    for (const auto& [mot, description] : COMMANDS()) mots.push_back(mot);
    return new TableGestionnaires(_accorder(mots, gestionnaires_par_mot()));
  }();
  return t;
}

void preparer_aiguillage() { table_gestionnaires(); }

bool is_command(std::string_view line) {
  const std::string s = texte::trim(line);
  return !s.empty() && s[0] == '/';
}

void run(std::string_view line, Session& session) {
  std::vector<std::string> mots;
  try {
    // Only the split is inside the try, so an ErreurSyntaxe thrown by a handler is not reported as
    // a badly typed line.
    mots = decouper_ligne(texte::trim(line));
  } catch (const ErreurSyntaxe& e) {
    out(texte::assainir(std::string("Syntaxe invalide: ") + e.what()), true);
    return;
  }
  if (mots.empty()) return;
  const std::string commande = texte::minuscules(mots[0]);
  // The empty case has returned above, so begin() + 1 is valid; a lone command word gives an empty
  // args.
  const std::vector<std::string> args(mots.begin() + 1, mots.end());
  for (const auto& [mot, gestionnaire] : table_gestionnaires())
    if (mot == commande) {
      gestionnaire(session, args);
      return;
    }
  out(texte::assainir("Commande inconnue: " + commande + " — /help"), true);
}

}  // namespace velmora::commandes
