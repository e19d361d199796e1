/*
 * Decides whether output may carry SGR styling and wraps text in it. paint_styles evaluates
 * colors_enabled once per call and passes the answer to peindre_dans, which a caller building many
 * pieces can use directly with a flag it already holds. fin_sgr works on finished text and finds
 * where a style sequence ends.
 */
#include "cli/console/couleurs.hpp"

#include <cstdlib>

#include <unistd.h>

namespace velmora::console {

bool terminal_dessine() {
  const char* t = std::getenv("TERM");
  return t != nullptr && *t != '\0' && std::string_view(t) != "dumb";
}

bool colors_enabled() {
  if (::isatty(STDOUT_FILENO) != 1 || !terminal_dessine()) return false;
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || *v == '\0';
}

void peindre_dans(std::string& sortie, bool couleurs, std::string_view texte,
                  std::initializer_list<std::string_view> styles) {
  if (!couleurs || styles.size() == 0) {
    sortie.append(texte);
    return;
  }
  for (std::string_view s : styles) sortie.append(s);
  sortie.append(texte);
  sortie.append(Colors::RESET);
}

std::string paint_styles(std::string_view texte, std::initializer_list<std::string_view> styles) {
  std::string sortie;
  peindre_dans(sortie, colors_enabled(), texte, styles);
  return sortie;
}

std::size_t fin_sgr(std::string_view texte, std::size_t i) {
  if (i + 1 >= texte.size() || texte[i] != '\x1b' || texte[i + 1] != '[') return i;
  std::size_t j = i + 2;
  while (j < texte.size() && ((texte[j] >= '0' && texte[j] <= '9') || texte[j] == ';')) ++j;
  // For "\x1b[1mX" and i = 0, j stops at 3 on 'm' and 4 is returned. A truncated sequence, or one
  // ending in another letter, returns i.
  return j < texte.size() && texte[j] == 'm' ? j + 1 : i;
}

}  // namespace velmora::console
