/*
 * Checks the palette's style tables and the helper that turns a text, an icon, a label and a
 * description into a completion element. Table sizes and end entries are pinned, so adding or
 * moving an entry there means updating these numbers.
 */
#include "cli/palette/style.hpp"

#include <gtest/gtest.h>

#include "cli/palette/aide_palette.hpp"

namespace velmora::palette {
namespace {

using test_aide::vu;
using test_aide::Vu;

TEST(PaletteStyle, TablesCompletes) {
  EXPECT_EQ(REGLES_PALETTE().size(), 27u);
  EXPECT_EQ(REGLES_PALETTE().front(), (std::pair<std::string, std::string>{"prompt-brand", "#ff6b1a bold"}));
  EXPECT_EQ(REGLES_PALETTE().back(), (std::pair<std::string, std::string>{"bar-dim", "#787670 italic"}));
  EXPECT_EQ(SHELL_ICONS().size(), 22u);
  EXPECT_EQ(COMMAND_ICONS().size(), 21u);
  EXPECT_EQ(SUB_ICONS().size(), 11u);
  EXPECT_EQ(icone_de(SUB_ICONS(), "add")->glyphe, "\uff0b");  // le plus pleine chasse
  // A missing key gives a null pointer, so callers must test the result before reading a glyph or
  // a class.
  EXPECT_EQ(icone_de(SHELL_ICONS(), "echo"), nullptr);
  EXPECT_EQ(icone_de(COMMAND_ICONS(), "/model")->classe, "palette-icon-model");
  // La feuille résout les classes de la table (sélectionné : texte sombre sur l'accent, gras).
  const auto courant = PALETTE_STYLE()->resoudre("class:completion-menu.completion.current");
  // The empty name resolves to the base style; a difference shows that the class rule was found
  // and applied.
  const auto defaut = PALETTE_STYLE()->resoudre("");
  EXPECT_NE(courant, defaut);
}

TEST(PaletteStyle, FabriqueDesElements) {
  EXPECT_EQ(style_class("bar-dim"), "class:bar-dim");
  const auto e = make_completion("ls ", {.start = -1, .icon = "▸", .icon_class = "palette-icon-path", .label = "ls",
                                         .meta = "lister — Lister un répertoire"});
  EXPECT_EQ(vu(e), (Vu{"ls ", -1, " ▸ ", "class:palette-icon-path", "ls", "class:palette-cmd",
                       "lister — Lister un répertoire"}));
  // `vu` keeps the description's text but drops its style, hence this direct look at the element.
  EXPECT_EQ(e.meta.at(0).style, "class:palette-dim");
  // Description vide : un fragment, texte vide ; glyphe large non complété.
  const auto vide = make_completion("add ", {.icon = "＋", .icon_class = "palette-icon-ext", .label = "add"});
  // `vu` would show an empty description for zero fragments as well, so the count is checked here.
  ASSERT_EQ(vide.meta.size(), 1u);
  EXPECT_EQ(vide.meta[0].texte, "");
  EXPECT_EQ(vide.affichage[0].texte, " ＋ ");
}

}  // namespace
}  // namespace velmora::palette
