/*
 * Checks two text functions of the shell prompt against tables of lines. is_shell_command decides
 * whether a typed line is a shell command, and expand_aliases rewrites a line whose first word is
 * an alias.
 */
#include "cli/shell/detection.hpp"

#include <string>

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

TEST(DetectionShell, LigneShellOuNon) {
  // Case, surrounding blanks and quotes around the verb don't matter, but the verb must match
  // whole: ls is accepted and lsblk is not. Lines that can't be split, such as an open quote, give
  // false.
  const std::pair<std::string, bool> cas[] = {
      {"ls", true},
      {"  LS -la  ", true},
      {"\u00a0ls\u2003", true},  // blancs Unicode autour
      {"'ls' x", true},          // verbe entre guillemets
      {"l\\s", true},            // barre oblique inverse dans le verbe
      {"help me with this", true},
      {"find the bug please", true},
      {"ll", true},
      {"CLS", true},
      {"lsblk", false},
      {"", false},
      {"   ", false},
      {"# ls", false},
      {"/ls", false},
      {"/help", false},
      {"ls 'ouvert", false},
      {"ls \\", false},
      {"corrige le bug", false},
      {"\"\"", false},
  };
  for (const auto& [ligne, attendu] : cas) EXPECT_EQ(is_shell_command(ligne), attendu) << "[" << ligne << "]";
}

TEST(DetectionShell, ExpansionDesAlias) {
  // Arguments are quoted again only after an alias has matched: *.py becomes '*.py' and $HOME
  // becomes '$HOME', so the shell no longer expands them.
  const std::pair<std::string, std::string> cas[] = {
      {"ll", "ls -la"},
      {"LA -t", "ls -A -t"},
      {"CLS", "clear"},
      {"cs ''", "cd ''"},
      {"cs  dossier", "cd dossier"},
      {"ll 'mon dossier'", "ls -la 'mon dossier'"},
      {"ll *.py", "ls -la '*.py'"},
      {"ll été", "ls -la 'été'"},
      {"ll $HOME ~", "ls -la '$HOME' '~'"},
      {"ll l'ami", "ll l'ami"},  // apostrophe non fermée : inchangée
      {"ll \"l'ami\"", "ls -la 'l'\"'\"'ami'"},
      {"ls   -la  'x  y'", "ls   -la  'x  y'"},  // pas d'alias : octet pour octet
      {"", ""},
      {"cs a%b+c,d-e.f/g:h=i@j_k", "cd a%b+c,d-e.f/g:h=i@j_k"},
  };
  for (const auto& [ligne, attendu] : cas) EXPECT_EQ(expand_aliases(ligne), attendu) << "[" << ligne << "]";
}

}  // namespace
}  // namespace velmora::shell
