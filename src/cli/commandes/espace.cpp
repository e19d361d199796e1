/*
 * Runs the workspace commands: operations does the listing, searching and reading, and the code
 * here turns the JSON it returns into coloured text. Apart from pwd and calls with no argument to
 * work on, each command builds a Message inside executer, which prints it and turns exceptions
 * into an error line. The searches and reads take the agent's workspace as their base, and path is
 * the command that moves it. A result is checked with erreur_operation before its other keys are
 * used.
 */
#include "cli/commandes/espace.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include <unistd.h>

#include "cli/commandes/affichage.hpp"
#include "cli/console/couleurs.hpp"
#include "filesystem/operations/operations.hpp"
#include "socle/erreurs_systeme.hpp"
#include "socle/fichiers.hpp"
#include "socle/texte.hpp"

namespace velmora::commandes {

namespace fs = std::filesystem;
using console::C;
using console::paint;
using json::Valeur;

namespace {

// These two caps limit only what is printed; the totals shown above the lists still count every
// match returned.
constexpr std::size_t MAX_FICHIERS = 50;
constexpr std::size_t MAX_OCCURRENCES = 30;
constexpr std::size_t MAX_CARACTERES_OCCURRENCE = 80;
// Unlike the caps above, this one is passed to read_text, which receives it as max_lines.
constexpr std::int64_t MAX_LIGNES_LECTURE = 100;

// Un message à imprimer : le texte, et s'il va sur le flux d'erreur.
struct Message {
  std::string texte;
  bool err = false;
};

// Construit le message d'une commande ; tout refus du système devient une ligne d'erreur. L'impression
// se fait hors de la garde, pour qu'un échec d'écriture ne soit pas pris pour un refus du système.
template <class F>
void executer(F&& construire) {
  Message m;
  try {
    m = construire();
  } catch (const std::exception& e) {
    m = {ligne_erreur_systeme(e), true};
  }
  out(m.texte, m.err);
}

// Le texte d'un champ JSON (vide s'il manque), rendu sûr pour le terminal.
std::string champ(const Valeur& objet, const char* cle) {
  auto it = objet.find(cle);
  return it == objet.end() ? std::string() : texte_sur(*it);
}

std::optional<Message> erreur_operation(const Valeur& resultat) {
  // An "error" key marks a refusal reported as data rather than thrown; an empty optional tells
  // the caller to go on.
  if (!resultat.is_object() || !resultat.contains("error")) return std::nullopt;
  return Message{texte_sur(resultat["error"]), true};
}

const Valeur& liste(const Valeur& resultat, const char* cle) {
  // The result is a reference, either into resultat, which must then outlive it, or to this shared
  // empty array, which is never freed. Callers can loop over it without testing whether the key
  // was there.
  static const Valeur& vide = *new Valeur(Valeur::array());
  auto it = resultat.find(cle);
  return (it != resultat.end() && it->is_array()) ? *it : vide;
}

std::string reste(std::size_t n, std::size_t montres) {
  // With 73 matches and 50 shown this says 23 more. The subtraction is unsigned, so callers must
  // make sure that n exceeds montres.
  return paint("  … et " + std::to_string(n - montres) + " de plus", C::DIM);
}

}  // namespace

std::string ligne_erreur_systeme(const std::exception& e) {
  // filesystem_error derives from system_error, so it must be tested first; otherwise the path it
  // carries would be left out of the message.
  if (const auto* f = dynamic_cast<const fs::filesystem_error*>(&e)) {
    std::string s = "Erreur système: ";
    if (!f->path1().empty()) s += texte::assainir(f->path1().string()) + ": ";
    return s + erreurs_systeme::cause(f->code());
  }
  if (const auto* s = dynamic_cast<const std::system_error*>(&e))
    return "Erreur système: " + erreurs_systeme::cause(s->code());
  return "Erreur système: " + texte::assainir(e.what());
}

void pwd(Session& session, const std::vector<std::string>&) { out(texte::assainir(session.agent->workspace)); }

void path(Session& session, const std::vector<std::string>& args) {
  if (args.empty()) {
    out("Workspace: " + texte::assainir(session.agent->workspace));
    return;
  }
  executer([&]() -> Message {
    const fs::path cible = fichiers::resoudre(args[0]);
    std::error_code ec;
    // The error_code form returns false instead of throwing when the status cannot be read, so a
    // missing path and a plain file both give the same message.
    if (!fs::is_directory(cible, ec)) return {"Répertoire introuvable: " + texte::assainir(cible.string()), true};
    if (::chdir(cible.c_str()) != 0)
      throw fs::filesystem_error("chdir", cible, std::error_code(errno, std::generic_category()));
    // The agent moves only after chdir has succeeded, which keeps its workspace and the process's
    // current directory together; a failure above leaves both as they were.
    session.agent->set_workspace(cible.string());
    return {"Workspace → " + texte::assainir(cible.string())};
  });
}

void ls(Session& session, const std::vector<std::string>& args) {
  executer([&]() -> Message {
    const Valeur r = operations::list_entries(
        {.path = args.empty() ? "." : args[0], .base = fs::path(session.agent->workspace)});
    if (auto e = erreur_operation(r)) return *e;
    // Text is sanitised before it is painted, here through champ. The other order would make
    // assainir rewrite the control characters of the colour codes themselves.
    std::vector<std::string> l = {paint("[■] " + champ(r, "path"), C::ACCENT, C::BOLD), ""};
    for (const Valeur& entree : liste(r, "entries")) {
      const bool dossier = entree.value("type", "") == "dir";
      std::string ligne = std::string("  ") + (dossier ? "/" : "·") + " " +
                          paint(champ(entree, "name"), dossier ? C::ACCENT : C::INK);
      auto taille = entree.find("size_bytes");
      // The size is printed only when it is present and an integer, so an entry without one simply
      // shows its name.
      if (taille != entree.end() && taille->is_number_integer())
        ligne += paint("  " + fmt_size(taille->get<std::int64_t>()), C::DIM);
      l.push_back(std::move(ligne));
    }
    return {texte::joindre(l, "\n")};
  });
}

void tree(Session& session, const std::vector<std::string>& args) {
  executer([&]() -> Message {
    const Valeur r = operations::explore_tree(
        {.root = args.empty() ? "." : args[0], .base = fs::path(session.agent->workspace)});
    if (auto e = erreur_operation(r)) return *e;
    std::string texte = champ(r, "tree");
    if (r.value("truncated", false)) texte += "\n… (tronqué)";
    return {texte};
  });
}

void find(Session& session, const std::vector<std::string>& args) {
  if (args.empty()) {
    out("Usage: /find <motif> [where]", true);
    return;
  }
  executer([&]() -> Message {
    const std::string& motif = args[0];
    const std::string dossier = args.size() >= 2 ? args[1] : ".";
    const Valeur r = operations::find_paths(
        {.root = dossier, .name_pattern = motif, .base = fs::path(session.agent->workspace)});
    if (auto e = erreur_operation(r)) return *e;
    const Valeur& trouves = liste(r, "matches");
    std::vector<std::string> l = {paint("[■] find " + texte::repr(motif) + " dans " + texte::assainir(dossier), C::ACCENT, C::BOLD),
                                  paint("  " + std::to_string(trouves.size()) + " résultat(s)", C::DIM), ""};
    for (std::size_t i = 0; i < trouves.size() && i < MAX_FICHIERS; ++i) {
      const Valeur& t = trouves[i];
      // A match may be an object holding a path or a bare value; both forms are accepted.
      l.push_back("  " + paint("·", C::DIM) + " " + (t.is_object() ? champ(t, "path") : texte_sur(t)));
    }
    if (trouves.size() > MAX_FICHIERS) l.push_back(reste(trouves.size(), MAX_FICHIERS));
    return {texte::joindre(l, "\n")};
  });
}

void grep(Session& session, const std::vector<std::string>& args) {
  if (args.empty()) {
    out("Usage: /grep <motif> [where]", true);
    return;
  }
  executer([&]() -> Message {
    const std::string& motif = args[0];
    const std::string dossier = args.size() >= 2 ? args[1] : ".";
    const Valeur r =
        operations::grep_paths({.root = dossier, .pattern = motif, .base = fs::path(session.agent->workspace)});
    if (auto e = erreur_operation(r)) return *e;
    const Valeur& occurrences = liste(r, "matches");
    std::vector<std::string> l = {paint("[■] grep " + texte::repr(motif) + " dans " + texte::assainir(dossier), C::ACCENT, C::BOLD),
                                  paint("  " + std::to_string(occurrences.size()) + " occurrence(s)", C::DIM), ""};
    for (std::size_t i = 0; i < occurrences.size() && i < MAX_OCCURRENCES; ++i) {
      const Valeur& o = occurrences[i];
      const bool objet = o.is_object();
      // Each half falls back to "?" on its own, so a match with a path but no line shows as
      // "path:?".
      const std::string place = (objet && o.contains("path") ? texte_sur(o["path"]) : "?") + ":" +
                                (objet && o.contains("line") ? texte_sur(o["line"]) : "?");
      // The temporary object has no "context" key, so liste returns its lasting empty array and
      // the reference does not dangle.
      const Valeur& contexte = objet ? liste(o, "context") : liste(Valeur::object(), "context");
      std::string texte;
      if (objet && o.contains("line"))
        for (const Valeur& c : contexte)
          if (c.is_object() && c.contains("line") && c["line"] == o["line"]) {
            auto t = c.find("text");
            texte = (t == c.end() || t->is_null()) ? "" : texte::texte_de(*t);
            break;
          }
      if (texte.empty() && !contexte.empty() && contexte[0].is_object()) {
        auto t = contexte[0].find("text");
        texte = (t == contexte[0].end() || t->is_null()) ? "" : texte::texte_de(*t);
      }
      // The cut comes before sanitising, so the 80 limit applies to the source text and not to the
      // visible forms of its control characters.
      l.push_back("  " + paint(place, C::ACCENT) + "  " +
                  texte::assainir(texte::debut(texte, MAX_CARACTERES_OCCURRENCE)));
    }
    if (occurrences.size() > MAX_OCCURRENCES) l.push_back(reste(occurrences.size(), MAX_OCCURRENCES));
    return {texte::joindre(l, "\n")};
  });
}

void read(Session& session, const std::vector<std::string>& args) {
  if (args.empty()) {
    out("Usage: /read <fichier>", true);
    return;
  }
  executer([&]() -> Message {
    const Valeur r = operations::read_text(
        {.path = args[0], .max_lines = MAX_LIGNES_LECTURE, .base = fs::path(session.agent->workspace)});
    if (auto e = erreur_operation(r)) return *e;
    const std::string entete = paint("── " + champ(r, "path") + " (L" + champ(r, "start_line") + "-" +
                                         champ(r, "end_line") + "/" + champ(r, "total_lines") + ") ──",
                                     C::ACCENT);
    return {entete + "\n" + champ(r, "content")};
  });
}

}  // namespace velmora::commandes
