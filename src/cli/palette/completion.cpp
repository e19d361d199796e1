/*
 * Turns the text before the cursor into suggestions, handed one at a time to a receiver that can
 * stop the flow by returning false. A mention under the cursor is tried first, then a line whose
 * first non-blank character is a slash, then the built-in shell. The slash and shell branches use
 * the word count and a trailing space to tell which argument is being typed, and pass on a
 * negative offset covering the part to replace. The workspace is read from the session on each
 * request.
 */
#include "cli/palette/completion.hpp"

#include <exception>
#include <vector>

#include "cli/commandes/registre.hpp"
#include "cli/palette/chemins.hpp"
#include "cli/palette/style.hpp"
#include "cli/shell/verbes.hpp"
#include "socle/texte.hpp"

namespace velmora::palette {

namespace {

// Offset from the cursor back to the start of the typed part: "src" gives -3, and an empty part
// gives 0, so the suggestion is inserted without replacing anything.
int moins_longueur(std::string_view s) { return -static_cast<int>(texte::longueur(s)); }

bool finit_par_espace(std::string_view s) { return !s.empty() && s.back() == ' '; }

// Le point de code qui finit juste avant l'octet `i` (i > 0).
char32_t precedent(std::string_view s, std::size_t i) {
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte. For "é" (C3 A9) and i =
  // 2, j goes from 1 to 0. With i = 0 the subtraction would wrap around, hence the precondition.
  std::size_t j = i - 1;
  while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
  return texte::lire_point(s, j);
}

bool contient_blanc(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size())
    if (texte::est_blanc(texte::lire_point(s, i))) return true;
  return false;
}

const std::string& ICONE_OPTION() {
  static const std::string& i = *new std::string("⚙");
  return i;
}

}  // namespace

std::string SlashCompleter::_workspace() const { return state->agent ? state->agent->workspace : ""; }

void SlashCompleter::get_completions(const terminal::Document& document,
                                     const terminal::EvenementCompletion& complete_event, const Recevoir& recevoir) {
  // Suggestions already handed over before an exception stay with the receiver; only the rest of
  // the production is lost.
  try {
    const std::string_view avant = document.texte_avant_curseur();
    // Tested before the slash branch, so "/read @src" completes the mention and not the argument
    // of the command.
    if (const auto fragment = _mention_avant_curseur(avant)) {
      _mention_completions(*fragment, recevoir);
      return;
    }
    std::size_t debut = 0;
    while (debut < avant.size()) {
      // The read advances j, so it works on a copy: debut moves only once the character is known
      // to be blank, and ends on the first non-blank one.
      std::size_t j = debut;
      if (!texte::est_blanc(texte::lire_point(avant, j))) break;
      debut = j;
    }
    const std::string_view sans_tete = avant.substr(debut);
    if (!sans_tete.empty() && sans_tete.front() == '/') {
      _slash_completions(avant, recevoir);
      return;
    }
    _shell_completions(sans_tete, complete_event, recevoir);
  } catch (const std::exception&) {
    // Une source qui échoue ne propose rien de plus.
  }
}

bool SlashCompleter::_slash_completions(std::string_view text, const Recevoir& r) {
  const std::vector<std::string> words = texte::mots(text);
  const std::size_t n = words.size();
  if (n == 0) return true;
  const bool spaced = finit_par_espace(text);
  const std::string command = texte::minuscules(words[0]);
  const std::string workspace = _workspace();

  // A command with subcommands is handled here only while its first argument is being typed. With
  // more words, control falls through to the tests below, so a command present in several tables
  // can still get paths for its later arguments.
  if (const auto* subs = commandes::chercher(commandes::SUBCOMMANDS(), command); subs && !subs->empty()) {
    if (n == 1 && spaced) {
      if (!yield_subcommands(*subs, 0, "", r)) return false;
      // Model names follow the subcommands, since the first argument of this command may be
      // either; a stop during the subcommands must skip them.
      return command == "/model" ? yield_models(*state, 0, "", r) : true;
    }
    if (n == 2 && !spaced) {
      const int start = moins_longueur(words[1]);
      if (!yield_subcommands(*subs, start, words[1], r)) return false;
      return command == "/model" ? yield_models(*state, start, words[1], r) : true;
    }
  }
  if (commandes::chercher(commandes::STATIC_ARGS(), command) != nullptr) {
    if (n == 1 && spaced) return yield_static(command, 0, "", r);
    if (n == 2 && !spaced) return yield_static(command, moins_longueur(words[1]), words[1], r);
  }
  // The first argument is a pattern, so this case waits for the second one: "/grep foo " has two
  // words and a trailing space and lists paths from an empty prefix.
  if (commandes::PATTERN_COMMANDS().count(command) != 0) {
    if (n == 2 && spaced) return yield_fs(workspace, "", 0, false, r);
    if (n == 3 && !spaced) return yield_fs(workspace, words[2], moins_longueur(words[2]), false, r);
  }
  if ((commandes::PATH_COMMANDS().count(command) != 0 || commandes::FILE_COMMANDS().count(command) != 0) &&
      (n >= 2 || spaced)) {
    // The tail is cut from the raw text, not from the words, so a path containing spaces stays in
    // one piece: "/read my file" gives "my file" and an offset of -7.
    std::string_view tail;
    const std::string tete = command + " ";
    if (text.substr(0, tete.size()) == tete) tail = text.substr(tete.size());
    return yield_fs(workspace, tail, moins_longueur(tail), false, r);
  }
  if (n == 1 && !spaced) {
    const std::string& prefix = words[0];
    for (const auto& [mot, description] : commandes::COMMANDS()) {
      if (mot.compare(0, prefix.size(), prefix) != 0) continue;
      const Icone* icone = icone_de(COMMAND_ICONS(), mot);
      // Used for a command that has no entry in the icon table, so it still appears in the menu.
      const Icone defaut{"•", "cmd", "palette-icon-meta"};
      const Icone& i = icone ? *icone : defaut;
      if (!r(make_completion(mot + " ", {.start = moins_longueur(prefix), .icon = i.glyphe, .icon_class = i.classe,
                                         .label = mot, .meta = i.categorie + " \u2014 " + description})))
        return false;
    }
  }
  return true;
}

bool SlashCompleter::_shell_completions(std::string_view text, const terminal::EvenementCompletion& complete_event,
                                        const Recevoir& r) {
  if (text.empty() || text.front() == '#') return true;
  const std::vector<std::string> parts = texte::mots(text);
  if (parts.empty()) return true;
  const std::string verb = texte::minuscules(parts[0]);
  const bool spaced = finit_par_espace(text);

  // The verb itself is still being typed. A word that begins no shell command is taken as free
  // text and gets nothing.
  if (parts.size() == 1 && !spaced) {
    bool un = false;
    for (const auto& [nom, description] : shell::SHELL_COMMANDS)
      if (nom.compare(0, verb.size(), verb) == 0) {
        un = true;
        break;
      }
    if (!un) return true;
    // A single letter opens the menu only on explicit request, which keeps it from popping up at
    // the start of ordinary sentences.
    if (!complete_event.completion_requested && texte::longueur(verb) < 2) return true;
    return yield_shell_verbs(verb, std::nullopt, true, r);
  }
  if (shell::SHELL_VERBS.count(verb) == 0 && shell::chercher(shell::ALIASES, verb) == nullptr) return true;

  const std::string canon = shell::canonical_verb(verb);
  const std::string workspace = _workspace();
  std::string tail;
  std::string prev;
  std::vector<std::string> tokens_before;
  // After a trailing space a new, empty argument begins and the last word becomes the previous
  // one. For "grep -n foo", tail is "foo", prev is "-n" and tokens_before holds "-n"; for "grep
  // foo " tail is empty and prev is "foo".
  if (spaced) {
    prev = parts.back();
    tokens_before.assign(parts.begin() + 1, parts.end());
  } else {
    tail = parts.back();
    // There are at least two words here, because a lone word without a trailing space has already
    // returned above.
    prev = parts[parts.size() - 2];
    tokens_before.assign(parts.begin() + 1, parts.end() - 1);
  }
  const int start = tail.empty() ? 0 : moins_longueur(tail);

  // Comes before the other cases: when the previous word is a flag with known values, those values
  // are the only suggestions, whatever kind of argument the verb takes.
  if (const auto* valeurs = shell::chercher(shell::SHELL_FLAG_VALUES, canon)) {
    if (const auto* liste = shell::chercher(*valeurs, prev)) return yield_pairs(*liste, start, tail, r);
  }
  static const shell::Paires AUCUNE;
  if (!tail.empty() && tail.front() == '-') {
    const auto* options = shell::chercher(shell::SHELL_FLAGS, canon);
    return yield_pairs(options ? *options : AUCUNE, start, tail, r, ICONE_OPTION(), "palette-icon-meta");
  }
  const std::string* sorte = shell::chercher(shell::SHELL_ARG_KIND, canon);
  const std::string kind = sorte ? *sorte : "none";
  // Tells whether a word not starting with a dash was already given. For grep it separates the
  // pattern from the paths that follow; for find, the starting folder from the options.
  bool positionnel = false;
  for (const std::string& t : tokens_before)
    if (t.empty() || t.front() != '-') positionnel = true;

  if (kind == "none") return true;
  if (kind == "verbs") return yield_shell_verbs(tail, start, true, r);
  if (kind == "env") return yield_env(start, tail, r);
  if (kind == "grep") {
    if (!positionnel) return yield_pairs(shell::SHELL_GREP_PATTERNS, start, tail, r);
    return yield_fs(workspace, tail, start, false, r);
  }
  if (kind == "find") {
    if (!positionnel) return yield_fs(workspace, tail, start, true, r);
    const auto* options = shell::chercher(shell::SHELL_FLAGS, "find");
    return yield_pairs(options ? *options : AUCUNE, start, tail, r, ICONE_OPTION(), "palette-icon-meta");
  }
  if (kind == "dirs") return yield_fs(workspace, tail, start, true, r);
  if (kind == "paths") return yield_fs(workspace, tail, start, false, r);
  return true;
}

bool SlashCompleter::_mention_completions(std::string_view fragment, const Recevoir& r) {
  const std::string workspace = _workspace();
  // The extra 1 covers the "@", which the label puts back: the fragment "src" gives -4.
  const int start = -static_cast<int>(texte::longueur(fragment) + 1);
  for (const std::string& chemin : complete_paths(fragment, workspace)) {
    // A folder gets no trailing space, so typing can go on inside it. The space after a file ends
    // the mention, since a fragment containing a blank is no longer recognised as one.
    const bool dossier = !chemin.empty() && chemin.back() == '/';
    const std::string libelle = "@" + chemin;
    if (!r(make_completion(dossier ? libelle : libelle + " ",
                           {.start = start, .icon = "▸", .icon_class = dossier ? "palette-icon-dir" : "palette-icon-file",
                            .label = libelle, .meta = dossier ? "dossier" : "fichier", .label_class = "palette-sub"})))
      return false;
  }
  return true;
}

// Only the last "@" counts: "see @src/ma" gives "src/ma", while "a@b" gives nothing because a
// letter precedes the sign. Searching by byte is sound in UTF-8, where an ASCII byte never occurs
// inside a longer character.
std::optional<std::string> _mention_avant_curseur(std::string_view text) {
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  if (at > 0 && !texte::est_blanc(precedent(text, at))) return std::nullopt;
  const std::string_view fragment = text.substr(at + 1);
  if (contient_blanc(fragment)) return std::nullopt;
  return std::string(fragment);
}

// Copies the text character by character, testing neighbours in the input and not in the output.
// "see @a.txt, x@y @ z" becomes "see a.txt, x@y @ z", and "@@a" becomes "@a", since the second
// sign follows a non-blank.
std::string sans_mentions(std::string_view t) {
  std::string sortie;
  sortie.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t debut = i;
    const char32_t cp = texte::lire_point(t, i);
    // The last test keeps an "@" that ends the text and guards the look-ahead, which needs one
    // more character to read.
    if (cp == U'@' && (debut == 0 || texte::est_blanc(precedent(t, debut))) && i < t.size()) {
      // Looks ahead on a copy of the index, so the character after the sign is still copied by the
      // next turn.
      std::size_t j = i;
      if (!texte::est_blanc(texte::lire_point(t, j))) continue;  // le « @ » pointeur disparaît
    }
    sortie.append(t.substr(debut, i - debut));
  }
  return sortie;
}

}  // namespace velmora::palette
