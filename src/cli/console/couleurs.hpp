// Palette de couleurs du terminal et peintre : le seul endroit où les styles sont définis.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora::console {

// Séquences SGR (ECMA-48) : quatre styles de texte et les six couleurs 24 bits de la palette.
// Classe sans instance : on lit les constantes par attribut (Colors::ACCENT).
struct Colors {
  static constexpr const char* RESET = "\x1b[0m";                 // tous les attributs coupés
  static constexpr const char* BOLD = "\x1b[1m";                  // gras
  static constexpr const char* DIM = "\x1b[2m";                   // atténué
  static constexpr const char* ITALIC = "\x1b[3m";                // italique
  static constexpr const char* ACCENT = "\x1b[38;2;255;107;26m";  // orange de la marque #ff6b1a
  static constexpr const char* INK = "\x1b[38;2;236;234;228m";    // texte principal #eceae4
  static constexpr const char* MUTE = "\x1b[38;2;120;118;112m";   // texte secondaire #787670
  static constexpr const char* CODE = "\x1b[38;2;255;196;140m";   // texte de code #ffc48c
  static constexpr const char* BG_CODE = "\x1b[48;2;22;20;18m";   // fond des blocs de code #161412
  static constexpr const char* RED = "\x1b[38;2;220;90;70m";      // erreurs #dc5a46
};

// Second nom de la même palette.
using C = Colors;

// Faux quand le terminal déclare qu'il ne sait pas dessiner : TERM absente, vide ou « dumb ».
// Évalué à chaque appel.
bool terminal_dessine();

// Vrai quand la sortie standard est un terminal qui sait dessiner (`terminal_dessine`) et que NO_COLOR
// est absente ou vide. Évalué à chaque appel : rien n'est mis en cache.
bool colors_enabled();

// Ajoute à `sortie` les styles dans l'ordre donné, le texte puis RESET quand `couleurs` est vrai et
// qu'au moins un style est donné ; sinon le texte seul. Forme sans allocation des producteurs de lignes.
void peindre_dans(std::string& sortie, bool couleurs, std::string_view texte,
                  std::initializer_list<std::string_view> styles);

// Position juste après la séquence de style « ESC [ chiffres/; m » qui commence à l'octet `i` de
// `texte` ; `i` lui-même quand aucune n'y commence (toute autre séquence reste du texte).
std::size_t fin_sgr(std::string_view texte, std::size_t i);

// `paint` avec une liste de styles.
std::string paint_styles(std::string_view texte, std::initializer_list<std::string_view> styles);

// Entoure `texte` des styles donnés (dans l'ordre) et d'un RESET final quand les couleurs sont
// actives et qu'au moins un style est donné ; sinon rend le texte inchangé. Les styles ne sont pas
// vérifiés. Entrées : le texte puis zéro ou plusieurs styles. Sortie : le texte peint.
template <class... Styles>
std::string paint(std::string_view texte, const Styles&... styles) {
  return paint_styles(texte, {std::string_view(styles)...});
}

}  // namespace velmora::console
