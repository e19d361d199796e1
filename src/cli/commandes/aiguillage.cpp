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
#include "socle/texte.hpp"

namespace velmora::commandes {

namespace {

bool separateur(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::vector<std::string> decouper_ligne(std::string_view ligne) {
  // Les caractères spéciaux sont tous ASCII : un octet de suite UTF-8 n'en est jamais un, la lecture
  // octet par octet recopie donc les caractères multi-octets intacts.
  std::vector<std::string> mots;
  std::string mot;
  bool dans_mot = false;
  std::size_t i = 0;
  const std::size_t n = ligne.size();
  while (i < n) {
    const char c = ligne[i];
    if (separateur(c)) {
      if (dans_mot) {
        mots.push_back(std::move(mot));
        mot.clear();
        dans_mot = false;
      }
      ++i;
    } else if (c == '\'') {
      const std::size_t fin = ligne.find('\'', i + 1);
      if (fin == std::string_view::npos) throw ErreurSyntaxe("No closing quotation");
      mot.append(ligne.substr(i + 1, fin - i - 1));
      dans_mot = true;
      i = fin + 1;
    } else if (c == '"') {
      dans_mot = true;
      ++i;
      for (;;) {
        if (i >= n) throw ErreurSyntaxe("No closing quotation");
        const char d = ligne[i];
        if (d == '"') {
          ++i;
          break;
        }
        if (d == '\\') {
          if (i + 1 >= n) throw ErreurSyntaxe("No escaped character");
          const char e = ligne[i + 1];
          if (e != '"' && e != '\\') mot += '\\';
          mot += e;
          i += 2;
          continue;
        }
        mot += d;
        ++i;
      }
    } else if (c == '\\') {
      if (i + 1 >= n) throw ErreurSyntaxe("No escaped character");
      mot += ligne[i + 1];
      dans_mot = true;
      i += 2;
    } else {
      mot += c;
      dans_mot = true;
      ++i;
    }
  }
  if (dans_mot) mots.push_back(std::move(mot));
  return mots;
}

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
    out(std::string("Syntaxe invalide: ") + e.what(), true);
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
  out("Commande inconnue: " + commande + " — /help", true);
}

}  // namespace velmora::commandes
