/*
 * Turns the word being typed into completion menu entries, drawn from subcommands, fixed
 * arguments, models, shell verbs, environment names and paths. The generators walk their source in
 * order, drop what fails the shared prefix test (paths instead hand the fragment to
 * `complete_paths`), and push finished elements straight into the receiver `r`. A false from `r`
 * ends the loop at once and is passed up, so a caller chaining generators has to look at the
 * result before starting the next. True means the source ran out or reached its cap, even when
 * nothing matched. No state is kept between calls.
 */
#include "cli/palette/suggestions.hpp"

#include <algorithm>

#include "cli/commandes/registre.hpp"
#include "cli/palette/chemins.hpp"
#include "cli/palette/style.hpp"
#include "cli/shell/verbes.hpp"
#include "socle/texte.hpp"

extern char** environ;

namespace velmora::palette {

namespace {

const std::string TIRET = " \u2014 ";

}  // namespace

bool passe(std::string_view candidat, std::string_view tail) {
  // `substr` clamps to the candidate's length, so a candidate shorter than the fragment compares
  // unequal instead of reading past its end: "cd" fails for "cdx".
  return tail.empty() || candidat.substr(0, tail.size()) == tail;
}

terminal::ElementCompletion path_completion(const std::string& path, int start) {
  return make_completion(path, {.start = start, .icon = "📂", .icon_class = "palette-icon-dir", .label = path,
                                .meta = "répertoire", .label_class = "palette-sub"});
}

terminal::ElementCompletion file_completion(const std::string& path, int start) {
  return make_completion(path + " ", {.start = start, .icon = "·", .icon_class = "palette-icon-file", .label = path,
                                      .meta = "fichier", .label_class = "palette-sub"});
}

bool yield_subcommands(const Paires& subs, int start, std::string_view tail, const Recevoir& r) {
  for (const auto& [nom, description] : subs) {
    if (!passe(nom, tail)) continue;
    const IconeSous* icone = icone_de(SUB_ICONS(), nom);
    const std::string glyphe = icone ? icone->glyphe : "•";
    // A name without an icon entry serves as its own category, so its description still has
    // something before the dash.
    const std::string categorie = icone ? icone->categorie : nom;
    if (!r(make_completion(nom + " ", {.start = start, .icon = glyphe, .icon_class = "palette-icon-ext", .label = nom,
                                       .meta = categorie + TIRET + description, .label_class = "palette-sub"})))
      return false;
  }
  return true;
}

bool yield_pairs(const Paires& pairs, int start, std::string_view tail, const Recevoir& r, const std::string& icon,
                 const std::string& icon_class) {
  for (const auto& [valeur, description] : pairs) {
    if (!passe(valeur, tail)) continue;
    // The filter sees the raw value, but the trimmed one is shown and inserted, so a value already
    // ending in a blank does not get two.
    const std::string nette = texte::trim_droite(valeur);
    if (!r(make_completion(nette + " ", {.start = start, .icon = icon, .icon_class = icon_class, .label = nette,
                                         .meta = description, .label_class = "palette-sub"})))
      return false;
  }
  return true;
}

bool yield_static(const std::string& cmd, int start, std::string_view tail, const Recevoir& r) {
  const auto* liste = commandes::chercher(commandes::STATIC_ARGS(), cmd);
  // A command without fixed arguments counts as an exhausted source, not as a stop.
  if (liste == nullptr) return true;
  return yield_pairs(*liste, start, tail, r);
}

bool yield_models(const commandes::Session& state, int start, std::string_view tail, const Recevoir& r) {
  const std::vector<std::string> noms = list_models(state);
  const std::string actif = state.model.get();
  for (const std::string& nom : noms) {
    if (!passe(nom, tail)) continue;
    std::string meta = "modèle Ollama";
    if (nom == actif) meta += " \u25c0 actif";
    if (!r(make_completion(nom + " ", {.start = start, .icon = "◇", .icon_class = "palette-icon-model", .label = nom,
                                       .meta = meta, .label_class = "palette-sub"})))
      return false;
  }
  return true;
}

bool yield_shell_verbs(std::string_view prefix, std::optional<int> start, bool insert_space, const Recevoir& r) {
  // The cast precedes the minus so that the negation is done on a signed int; a two-character
  // prefix gives -2.
  const int debut = start ? *start : -static_cast<int>(texte::longueur(prefix));
  for (const auto& [nom, description] : shell::SHELL_COMMANDS) {
    if (!passe(nom, prefix)) continue;
    const Icone* icone = icone_de(SHELL_ICONS(), nom);
    // Declared outside the conditional because `i` may refer to it until the end of the iteration.
    const Icone defaut{"•", "shell", "palette-icon-meta"};
    const Icone& i = icone ? *icone : defaut;
    const std::string* alias = shell::chercher(shell::ALIASES, nom);
    // An alias shows its target in place of category and description, while its icon is still
    // looked up under its own name.
    const std::string meta = alias ? "alias \u2192 " + *alias : i.categorie + TIRET + description;
    if (!r(make_completion(insert_space ? nom + " " : nom,
                           {.start = debut, .icon = i.glyphe, .icon_class = i.classe, .label = nom, .meta = meta})))
      return false;
  }
  return true;
}

bool yield_env(int start, std::string_view tail, const Recevoir& r) {
  std::vector<std::string> noms;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view v(*e);
    // Without an equals sign `find` gives npos and the whole entry is kept; "A=1" gives "A".
    noms.emplace_back(v.substr(0, v.find('=')));
  }
  // Sorting comes before the cap, so the names kept are the first matches in byte order, not in
  // environment order.
  std::sort(noms.begin(), noms.end());
  std::size_t donnes = 0;
  for (const std::string& nom : noms) {
    if (!passe(nom, tail)) continue;
    if (!r(make_completion(nom + " ", {.start = start, .icon = "⚙", .icon_class = "palette-icon-meta", .label = nom,
                                       .meta = "variable d'environnement", .label_class = "palette-sub"})))
      return false;
    // Only accepted matches count, and reaching the cap still returns true.
    if (++donnes >= MAX_ENV) break;
  }
  return true;
}

bool yield_fs(const std::string& workspace, std::string_view tail, int start, bool dirs_only, const Recevoir& r) {
  for (const std::string& chemin : complete_paths(tail, workspace, {.dirs_only = dirs_only})) {
    // The trailing slash alone tells a directory; the emptiness test comes first because `back()`
    // on an empty string is undefined.
    const bool dossier = !chemin.empty() && chemin.back() == '/';
    if (!r(dossier ? path_completion(chemin, start) : file_completion(chemin, start))) return false;
  }
  return true;
}

}  // namespace velmora::palette
