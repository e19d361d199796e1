/*
 * Builds the text of the general slash commands and prints it through `out`. The help and status
 * layouts are plain functions that return a string, while the handlers gather the values and
 * print. For the status, live values of the session and its agent are first copied into a
 * `Statut`, then formatted without touching the session, and the finished block is sanitized as a
 * whole. The help is generated from the command tables, followed by fixed example lines.
 */
#include "cli/commandes/general.hpp"

#include "agent/fournisseur.hpp"
#include "cli/commandes/affichage.hpp"
#include "cli/commandes/registre.hpp"
#include "cli/console/console.hpp"
#include "socle/texte.hpp"
#include "version.hpp"

namespace velmora::commandes {

using console::C;
using console::paint;

std::string texte_aide() {
  std::vector<std::string> l = {paint("[■] Velmora — commandes /", C::ACCENT, C::BOLD),
                                paint("  ↑↓ Tab pour naviguer dans la palette", C::DIM), ""};
  // A command added to the table appears here by itself; the shell words and examples further down
  // are literals to be kept in step by hand.
  for (const auto& [groupe, commandes] : COMMAND_GROUPS()) {
    l.push_back(paint("  " + groupe, C::ACCENT, C::BOLD));
    for (const auto& [mot, description] : commandes) l.push_back("    " + paint(mot, C::ACCENT) + "  " + description);
    l.emplace_back();
  }
  l.push_back(paint("  Sous-commandes", C::ACCENT, C::BOLD));
  for (const auto& [mot, sous] : SUBCOMMANDS())
    for (const auto& [nom, description] : sous) l.push_back("    " + paint(mot + " " + nom, C::ACCENT) + "  " + description);
  // Elements of a braced list are const, so the loop variable is a copy; that is what lets the
  // move below work.
  for (std::string ligne : {std::string(), paint("  Shell intégré:", C::DIM),
                            std::string("    ls, cd, pwd, cat, mkdir, rm, cp, mv, grep, find, tree…"), std::string(),
                            paint("  Exemples:", C::DIM), std::string("    /find *.py"), std::string("    /grep TODO"),
                            std::string("    /read README.md"), std::string("    /model list"),
                            std::string("    /run smart"), std::string("    /export conversation.md"), std::string(),
                            std::string("  Texte libre → agent IA  ·  quit → quitter")})
    l.push_back(std::move(ligne));
  return texte::joindre(l, "\n");
}

void help_cmd(Session&, const std::vector<std::string>&) { out(texte_aide()); }

void tools(Session& session, const std::vector<std::string>&) {
  std::vector<std::string> l = {paint("[■] Outils", C::ACCENT, C::BOLD), ""};
  // This copy of the shared pointer keeps the registry alive during the loop even if the agent's
  // own pointer is reassigned. Without a registry only the title is printed.
  const std::shared_ptr<Tools> registre = session.agent->tools;
  // The name is sanitized before it is painted; done the other way round, our own colour codes
  // would be made visible too.
  if (registre)
    for (const std::string& nom : registre->names()) l.push_back("  " + paint(texte::assainir(nom), C::ACCENT));
  out(texte::joindre(l, "\n"));
}

void version_cmd(Session&, const std::vector<std::string>&) { out("Velmora " + velmora::version()); }

void clear(Session& session, const std::vector<std::string>&) {
  // Seuls `plain` et le client passent : le redessin en mode ligne ne porte aucun badge de mode.
  console::clear_and_redraw(session.model.get(), session.agent->workspace,
                            {.plain = session.plain, .cloud = session.agent->_cloud.load()});
}

// "model" gets seven spaces before its colon, whereas "lecture seule", with 13 characters, pushes
// its colon one column to the right.
std::string _champ(std::string_view cle, std::string_view valeur) {
  return texte::pad_droite(cle, 12) + ": " + std::string(valeur);
}

std::string formater_statut(const Statut& s) {
  // Label and address switch together: in cloud mode `ollama_host` is not shown.
  const std::string cle_point = s.cloud ? "api" : "ollama";
  const std::string point = s.cloud ? url_cloud() : s.ollama_host;
  std::string mode;
  // Order matters: read-only hides the mode, then a policy's mode wins over `confirm_run`. With no
  // policy mode and `confirm_run` true, the line says "ask".
  if (s.read_only) mode = "—";
  else if (!s.run_mode.empty()) mode = s.run_mode;
  else mode = s.confirm_run ? "ask" : "auto";
  std::string sandbox = !s.sandbox_backend.empty() ? s.sandbox_backend : (s.sandbox ? "oui" : "non");
  std::string outils = texte::joindre(s.outils, ", ");
  if (outils.empty()) outils = "aucun";
  std::string fenetre = std::to_string(s.chars_envoyes);
  // A zero budget shows the count alone; 1200 characters with a budget of 8000 give "1200/8000".
  if (s.context_char_budget != 0) {
    fenetre += '/';
    fenetre += std::to_string(s.context_char_budget);
  }
  std::vector<std::string> l = {
      _champ("workspace", s.workspace),
      _champ("model", s.model),
      _champ(cle_point, point),
      _champ("client", s.cloud ? "cloud" : "local"),
      _champ("lecture seule", s.read_only ? "oui" : "non"),
      _champ("run mode", mode),
      _champ("sandbox", sandbox),
      _champ("outils", outils),
      _champ("tours max", std::to_string(s.rounds)),
      _champ("tours user", std::to_string(s.tours)),
      _champ("todos", std::to_string(s.todos)),
      _champ("fenêtre", fenetre),
  };
  if (s.ask_char_budget > 0)
    l.push_back(_champ("ask plafond", std::to_string(s.chars_envoyes) + "/" + std::to_string(s.ask_char_budget)));
  return texte::joindre(l, "\n");
}

void status(Session& session, const std::vector<std::string>&) {
  // The agent is dereferenced without a test: the session must hold one.
  Agent& a = *session.agent;
  Statut s;
  s.workspace = a.workspace;
  s.model = session.model.get();
  s.ollama_host = session.ollama_host;
  s.cloud = a._cloud.load();
  s.read_only = session.read_only || a.read_only;
  s.confirm_run = session.confirm_run.load();
  // With no policy the mode stays empty, which makes the formatter fall back on `confirm_run`.
  s.run_mode = session.run_policy ? session.run_policy->mode() : "";
  s.sandbox = session.sandbox;
  s.sandbox_backend = session.sandbox_backend;
  if (const std::shared_ptr<Tools> registre = a.tools) s.outils = registre->names();
  s.rounds = a.max_rounds;
  s.tours = user_turns(session);
  s.chars_envoyes = a._chars_envoyes.load();
  s.context_char_budget = a.context_char_budget;
  s.ask_char_budget = a.ask_char_budget;
  s.todos = a.plan ? static_cast<std::int64_t>(a.plan->items().size()) : 0;
  out(texte::assainir(formater_statut(s)));
}

}  // namespace velmora::commandes
