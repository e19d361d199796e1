#include "cli/commandes/aiguillage.hpp"

#include "cli/commandes/affichage.hpp"
#include "cli/commandes/configuration.hpp"
#include "cli/commandes/conversation.hpp"
#include "cli/commandes/espace.hpp"
#include "cli/commandes/general.hpp"
#include "cli/commandes/mcp.hpp"
#include "cli/commandes/modele.hpp"
#include "cli/commandes/nuage.hpp"
#include "cli/commandes/run_mode.hpp"
#include "socle/mots_shell.hpp"
#include "socle/texte.hpp"

namespace velmora::commandes {

std::vector<std::string> decouper_ligne(std::string_view ligne) { return mots_shell::decouper(ligne); }

std::vector<std::pair<std::string, Gestionnaire>> table_gestionnaires() {
  return {
      {"/help", help_cmd},   {"/status", status},   {"/clear", clear},     {"/version", version_cmd},
      {"/pwd", pwd},         {"/path", path},       {"/ls", ls},           {"/tree", tree},
      {"/find", find},       {"/read", read},       {"/grep", grep},       {"/reset", reset},
      {"/history", history}, {"/plan", plan_cmd},   {"/export", export_},  {"/model", model},
      {"/cloud", cloud_cmd}, {"/mcp", mcp_cmd},     {"/run", run_mode_cmd}, {"/tools", tools},
      {"/config", config},
  };
}

bool is_command(std::string_view line) {
  const std::string s = texte::trim(line);
  return !s.empty() && s[0] == '/';
}

void run(std::string_view line, Session& session) {
  std::vector<std::string> mots;
  try {
    mots = decouper_ligne(texte::trim(line));
  } catch (const ErreurSyntaxe& e) {
    out(texte::assainir(std::string("Syntaxe invalide: ") + e.what()), true);
    return;
  }
  if (mots.empty()) return;
  const std::string commande = texte::minuscules(mots[0]);
  const std::vector<std::string> args(mots.begin() + 1, mots.end());
  for (const auto& [mot, gestionnaire] : table_gestionnaires())
    if (mot == commande) {
      gestionnaire(session, args);
      return;
    }
  out(texte::assainir("Commande inconnue: " + commande + " — /help"), true);
}

}  // namespace velmora::commandes
