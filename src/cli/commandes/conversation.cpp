/*
 * Shows, clears and exports the conversation held by the session's agent. The reading commands
 * take one copy of the history and derive everything from it, so that the counts, the last message
 * and the listing agree with each other. Small helpers read a message's role, content and tool
 * name and supply a substitute when a key is missing, which lets the display and the Markdown
 * export accept incomplete messages. Terminal output is cut and sanitised, while the export keeps
 * the full contents.
 */
#include "cli/commandes/conversation.hpp"

#include <filesystem>
#include <limits>
#include <map>
#include <system_error>

#include "cli/commandes/affichage.hpp"
#include "cli/console/couleurs.hpp"
#include "socle/erreurs_systeme.hpp"
#include "socle/fichiers.hpp"
#include "socle/texte.hpp"

namespace velmora::commandes {

namespace fs = std::filesystem;
using console::C;
using console::paint;
using json::Valeur;

namespace {

// Le rôle d'un message (« ? » quand il manque), sous sa forme texte.
std::string role(const Valeur& m) {
  if (!m.is_object()) return "?";
  auto it = m.find("role");
  return it == m.end() ? "?" : texte::texte_de(*it);
}

// Le contenu d'un message : texte vide quand il manque ou est null.
std::string contenu(const Valeur& m) {
  if (!m.is_object()) return {};
  auto it = m.find("content");
  return (it == m.end() || it->is_null()) ? std::string() : texte::texte_de(*it);
}

// Le nom d'outil d'un message « tool » (« outil » quand il manque).
std::string nom_outil(const Valeur& m) {
  // Callers reach this only after est_role(m, "tool") has succeeded, so m is known to be an
  // object.
  auto it = m.find("tool_name");
  return it == m.end() ? "outil" : texte::texte_de(*it);
}

bool est_role(const Valeur& m, const char* r) {
  if (!m.is_object()) return false;
  auto it = m.find("role");
  // Unlike role(), which turns any value into text for display, this matches only a real string,
  // so a numeric role is listed but never taken for a known one.
  return it != m.end() && it->is_string() && it->get_ref<const std::string&>() == r;
}

// Entier d'un texte fait seulement de chiffres décimaux ASCII (saturé) ; absent sinon.
std::optional<std::int64_t> compte(const std::string& s) {
  if (s.empty()) return std::nullopt;
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // The limit is tested before multiplying, since signed overflow is undefined. With n =
    // 922337203685477580, a next digit of 7 still fits and gives exactly the maximum, while 8
    // lowers the bound to 922337203685477579 and saturates. Once saturated, n stays at the maximum
    // whatever digits follow.
    n = n > (std::numeric_limits<std::int64_t>::max() - d) / 10 ? std::numeric_limits<std::int64_t>::max()
                                                                  : n * 10 + d;
  }
  return n;
}

}  // namespace

void reset(Session& session, const std::vector<std::string>&) {
  session.agent->reset();
  out("Conversation réinitialisée.");
}

void plan_cmd(Session& session, const std::vector<std::string>&) {
  // The local shared_ptr keeps this plan alive until the listing is finished, even if the agent's
  // own pointer is replaced meanwhile.
  const std::shared_ptr<Plan> plan = session.agent->plan;
  if (!plan || plan->vide()) {
    out("Aucun plan de tâches.");
    return;
  }
  std::vector<std::string> l = {paint("[■] Plan", C::ACCENT, C::BOLD), ""};
  for (const Valeur& t : plan->items())
    l.push_back("  [" + texte_sur(t.value("status", Valeur())) + "] " + texte_sur(t.value("id", Valeur())) + ": " +
                texte_sur(t.value("content", Valeur())));
  out(texte::joindre(l, "\n"));
}

void history(Session& session, const std::vector<std::string>& args) {
  const std::string sous = args.empty() ? "summary" : texte::minuscules(args[0]);
  if (sous == "clear") {
    reset(session, {});
  } else if (sous == "show") {
    // A missing or non-numeric count falls back to 10: "show abc" and "show -3" list ten messages,
    // while "show 0" passes 0 on and lists them all.
    const std::optional<std::int64_t> n = args.size() >= 2 ? compte(args[1]) : std::nullopt;
    _history_show(session, n.value_or(10));
  } else {
    _history_summary(session);
  }
}

void _history_summary(Session& session) {
  const Valeur h = session.agent->history.copie();
  std::map<std::string, std::int64_t> par_role;  // ordre croissant des textes de rôle
  for (const Valeur& m : h) ++par_role[role(m)];
  std::string dernier;
  // Walks backwards to stop at the latest user message. The test runs before the decrement, so the
  // body sees size - 1 down to 0, and an empty history never enters it.
  for (std::size_t i = h.size(); i-- > 0;)
    if (est_role(h[i], "user")) {
      dernier = texte::debut(contenu(h[i]), 80);
      break;
    }
  std::vector<std::string> l = {paint("[■] Historique", C::ACCENT, C::BOLD),
                                "  messages : " + std::to_string(h.size()),
                                "  tours    : " + std::to_string(user_turns(h))};
  for (const auto& [r, n] : par_role)
    l.push_back("  " + texte::assainir(texte::pad_droite(r, 8)) + " : " + std::to_string(n));
  if (!dernier.empty()) {
    l.emplace_back();
    l.push_back(paint("  Dernier message:", C::DIM));
    l.push_back("  " + texte::assainir(dernier));
  }
  out(texte::joindre(l, "\n"));
}

void _history_show(Session& session, std::int64_t n) {
  const Valeur h = session.agent->history.copie();
  // These pointers refer into h, which must stay alive and unchanged until the loop below ends.
  std::vector<const Valeur*> messages;
  for (const Valeur& m : h)
    if (!est_role(m, "system")) messages.push_back(&m);
  std::size_t debut = 0;
  // The sign is tested before the cast, because a negative n would become a huge unsigned number.
  // With 12 messages, n = 10 starts at index 2; n = 20 or n = 0 leaves the start at 0.
  if (n > 0 && static_cast<std::uint64_t>(n) < messages.size()) debut = messages.size() - static_cast<std::size_t>(n);
  std::vector<std::string> l = {
      paint("[■] Derniers " + std::to_string(messages.size() - debut) + " message(s)", C::ACCENT, C::BOLD), ""};
  for (std::size_t i = debut; i < messages.size(); ++i) {
    const Valeur& m = *messages[i];
    const std::string texte = texte::debut(contenu(m), 200);
    if (est_role(m, "tool")) {
      std::string nom = "[";
      nom += texte::assainir(nom_outil(m));
      nom += ']';
      l.push_back("  " + paint(nom, C::DIM) + " " + texte::assainir(texte::debut(texte, 100)) + "…");
    }
    else {
      l.push_back("  " + paint(texte::assainir(role(m)), C::ACCENT) + ": " + texte::assainir(texte));
    }
  }
  out(texte::joindre(l, "\n"));
}

std::string history_markdown(const Valeur& history) {
  // The empty strings become blank lines once joined. A single user message "hello" gives the
  // title, a blank line, "## user", a blank line, then "hello" and one final line end.
  std::vector<std::string> l = {"# Velmora — export conversation", ""};
  for (const Valeur& m : history) {
    if (est_role(m, "tool")) {
      for (std::string x : {"## tool:" + nom_outil(m), std::string(), std::string("```"), contenu(m),
                            std::string("```"), std::string()})
        l.push_back(std::move(x));
    } else {
      for (std::string x : {"## " + role(m), std::string(), contenu(m), std::string()}) l.push_back(std::move(x));
    }
  }
  return texte::joindre(l, "\n");
}

std::string history_markdown(Session& session) { return history_markdown(session.agent->history.copie()); }

std::string suffixe(const std::string& chemin) {
  const std::string nom = fs::path(chemin).filename().string();
  const std::size_t i = nom.rfind('.');
  // The last dot counts, so "a.tar.gz" gives ".gz"; the result keeps its dot and its case, which
  // the caller lowers before comparing.
  if (i == std::string::npos || i == 0 || i + 1 >= nom.size()) return {};
  return nom.substr(i);
}

void export_(Session& session, const std::vector<std::string>& args) {
  if (args.empty()) {
    out("Usage: /export <fichier.md|fichier.json>", true);
    return;
  }
  fs::path cible;
  std::string texte;
  std::error_code ec;
  try {
    fs::path p = fichiers::expanser_tilde(args[0]);
    // The tilde is expanded first, because an unexpanded "~/x" would count as relative and be
    // placed under the workspace.
    if (p.is_relative()) p = fs::path(session.agent->workspace) / p;
    cible = fichiers::resoudre(p);
    const Valeur h = session.agent->history.copie();
    texte = texte::minuscules(suffixe(cible.string())) == ".json" ? json::dumps(h, {.indent = 2})
                                                                   : history_markdown(h);
    // A failed write reports through its return value and ec; throwing here sends it through the
    // same error line as a path that cannot be resolved.
    if (!fichiers::ecrire_atomique(cible, texte, ec))
      throw fs::filesystem_error(ec.message(), cible, ec);
  } catch (const fs::filesystem_error& e) {
    std::string raison = erreurs_systeme::cause(e.code());
    if (!e.path1().empty()) raison += ": " + e.path1().string();
    out("Export impossible: " + texte::assainir(raison), true);
    return;
  } catch (const std::exception& e) {
    out("Export impossible: " + texte::assainir(e.what()), true);
    return;
  }
  out("Conversation exportée → " + texte::assainir(cible.string()));
}

}  // namespace velmora::commandes
