/*
 * Sorts prompt lines and rewrites aliases: both functions split the line into words and look up
 * the lowercased first one, so a line accepted for its alias is also expanded. Neither lets a
 * splitting error escape.
 */
#include "cli/shell/detection.hpp"

#include <vector>

#include "cli/shell/verbes.hpp"
#include "socle/mots_shell.hpp"
#include "socle/texte.hpp"

namespace velmora::shell {

bool is_shell_command(std::string_view line) {
  const std::string_view l = texte::trim_vue(line);
  // The empty test must come first, since front() needs at least one character.
  if (l.empty() || l.front() == '#' || l.front() == '/') return false;
  std::vector<std::string> mots;
  try {
    mots = mots_shell::decouper(l);
  } catch (const mots_shell::ErreurDecoupe&) {
    return false;
  }
  if (mots.empty()) return false;
  const std::string premier = texte::minuscules(mots.front());
  return SHELL_VERBS.count(premier) > 0 || chercher(ALIASES, premier) != nullptr;
}

std::string expand_aliases(std::string_view line) {
  std::vector<std::string> mots;
  try {
    mots = mots_shell::decouper(line);
  } catch (const mots_shell::ErreurDecoupe&) {
    return std::string(line);
  }
  if (mots.empty()) return std::string(line);
  const std::string* expansion = chercher(ALIASES, texte::minuscules(mots.front()));
  // Returning the line itself keeps its spacing, quotes and case; only a matched alias rebuilds
  // it.
  if (expansion == nullptr) return std::string(line);

  std::string r;
  if (expansion->find(' ') != std::string::npos) {
    // Expansion avec options : les mots suivants sont cités, l'expansion reste telle quelle.
    r = *expansion;
    r += ' ';
    for (std::size_t i = 1; i < mots.size(); ++i) {
      if (i > 1) r += ' ';
      r += mots_shell::citer(mots[i]);
    }
    // With no argument, the blank added after the expansion is left trailing; trimming removes it.
    return texte::trim(r);
  }
  // A one-word expansion takes the alias's place and is quoted like the rest.
  mots.front() = *expansion;
  for (std::size_t i = 0; i < mots.size(); ++i) {
    if (i > 0) r += ' ';
    r += mots_shell::citer(mots[i]);
  }
  return r;
}

}  // namespace velmora::shell
