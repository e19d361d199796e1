/*
 * Holds the look of the palette and the prompt: style rules, icon tables, and the function that
 * assembles a menu entry from them. One rule table feeds two style sheets, one in colour and one
 * without, and the prompt picks between them when its session is created. Icon entries refer to
 * rules by class name, so a class renamed in the rules must be renamed in the icon tables and in
 * the prompt markup too. The tables and sheets are built on first use and never freed, so
 * references to them stay valid until the process ends, even during static destruction.
 */
#include "cli/palette/style.hpp"

#include "socle/texte.hpp"

namespace velmora::palette {

// Each pair is a class name and a style made of words separated by spaces. The colourless sheet is
// derived from these words, so a new colour has to be written with "#", "bg:" or "fg:" in front to
// be filtered out there.
const std::vector<std::pair<std::string, std::string>>& REGLES_PALETTE() {
  static const auto& r = *new std::vector<std::pair<std::string, std::string>>{
      {"prompt-brand", "#ff6b1a bold"},
      {"prompt-star", "#ff6b1a bold"},
      {"prompt-arrow", "#ff6b1a bold"},
      {"prompt-path", "#eceae4"},
      {"prompt-dollar", "#ff6b1a bold"},
      {"completion-menu", "bg:#0a0a0a #eceae4"},
      {"completion-menu.completion", "bg:#0a0a0a #eceae4"},
      {"completion-menu.completion.current", "bg:#ff6b1a #0a0a0a bold"},
      {"completion-menu.meta.completion", "bg:#0a0a0a #787670 italic"},
      {"completion-menu.meta.completion.current", "bg:#ff6b1a #0a0a0a italic"},
      {"scrollbar.background", "bg:#111111"},
      {"scrollbar.button", "bg:#ff6b1a"},
      {"palette-icon-help", "#ff6b1a bold"},
      {"palette-icon-path", "#eceae4 bold"},
      {"palette-icon-fs", "#ff6b1a bold"},
      {"palette-icon-tools", "#ff6b1a bold"},
      {"palette-icon-ext", "#ff6b1a bold"},
      {"palette-icon-meta", "#787670 bold"},
      {"palette-icon-model", "#ff6b1a bold"},
      {"palette-icon-dir", "#eceae4"},
      {"palette-icon-file", "#eceae4"},
      {"palette-cmd", "#ff6b1a bold"},
      {"palette-sub", "#eceae4"},
      {"palette-dim", "#787670"},
      {"bar-brand", "#ff6b1a bold"},
      {"bar-key", "#ff6b1a bold"},
      {"bar-dim", "#787670 italic"},
  };
  return r;
}

const std::shared_ptr<const terminal::FeuilleStyles>& PALETTE_STYLE() {
  static const auto& f = *new std::shared_ptr<const terminal::FeuilleStyles>(
      std::make_shared<const terminal::FeuilleStyles>(REGLES_PALETTE()));
  return f;
}

// Same classes as the coloured sheet, keeping only attributes such as bold and italic. A class
// whose style was colour alone stays in the sheet with an empty style.
const std::shared_ptr<const terminal::FeuilleStyles>& PALETTE_STYLE_SANS_COULEURS() {
  // The lambda runs once, on the first call; later calls return the sheet already built.
  static const auto& f = *new std::shared_ptr<const terminal::FeuilleStyles>([] {
    std::vector<std::pair<std::string, std::string>> regles;
    for (const auto& [classe, style] : REGLES_PALETTE()) {
      std::string garde;
      for (const std::string& mot : texte::mots(style)) {
        // Drops the colour words: "#ff6b1a bold" becomes "bold", and "bg:#0a0a0a #787670 italic"
        // becomes "italic".
        if (mot.starts_with('#') || mot.starts_with("bg:") || mot.starts_with("fg:")) continue;
        garde += (garde.empty() ? "" : " ") + mot;
      }
      // The current menu row and the scrollbar button stand out by their background, which has
      // just been removed; reverse video replaces it. "bg:#ff6b1a #0a0a0a bold" ends as "bold
      // reverse", and "bg:#ff6b1a" as "reverse".
      if (classe.ends_with(".current") || classe == "scrollbar.button") garde += garde.empty() ? "reverse" : " reverse";
      regles.emplace_back(classe, std::move(garde));
    }
    return std::make_shared<const terminal::FeuilleStyles>(regles);
  }());
  return f;
}

// Each entry gives the glyph, a short category and the style class of the glyph, in that order.
// Aliases such as "ll" or "cls" have their own entries.
const TableIcones<Icone>& SHELL_ICONS() {
  static const auto& t = *new TableIcones<Icone>{
      {"cd", {"⌂", "nav", "palette-icon-path"}},
      {"cs", {"⌂", "nav", "palette-icon-path"}},
      {"pwd", {"⌂", "cwd", "palette-icon-path"}},
      {"ls", {"▸", "lister", "palette-icon-path"}},
      {"ll", {"▸", "lister", "palette-icon-path"}},
      {"la", {"▸", "lister", "palette-icon-path"}},
      {"tree", {"▸", "arborescence", "palette-icon-path"}},
      {"cat", {"▸", "lire", "palette-icon-fs"}},
      {"head", {"▸", "lire", "palette-icon-fs"}},
      {"tail", {"▸", "lire", "palette-icon-fs"}},
      {"mkdir", {"▸", "créer", "palette-icon-path"}},
      {"rmdir", {"×", "suppr", "palette-icon-meta"}},
      {"rm", {"×", "suppr", "palette-icon-meta"}},
      {"cp", {"▸", "copie", "palette-icon-fs"}},
      {"mv", {"▸", "dépl", "palette-icon-fs"}},
      {"touch", {"▸", "créer", "palette-icon-fs"}},
      {"find", {"▸", "recherche", "palette-icon-fs"}},
      {"grep", {"▸", "texte", "palette-icon-fs"}},
      {"which", {"▸", "cmd", "palette-icon-tools"}},
      {"help", {"◈", "aide", "palette-icon-help"}},
      {"clear", {"×", "écran", "palette-icon-meta"}},
      {"cls", {"×", "écran", "palette-icon-meta"}},
  };
  return t;
}

// Keys keep the leading slash because the slash branch looks them up by the full command name. The
// category becomes the first part of the description shown beside the command; a command left out
// of this table gets a generic bullet and "cmd".
const TableIcones<Icone>& COMMAND_ICONS() {
  static const auto& t = *new TableIcones<Icone>{
      {"/help", {"◈", "aide", "palette-icon-help"}},
      {"/status", {"◉", "état", "palette-icon-meta"}},
      {"/clear", {"×", "écran", "palette-icon-meta"}},
      {"/version", {"ℹ", "info", "palette-icon-meta"}},
      {"/pwd", {"⌂", "cwd", "palette-icon-path"}},
      {"/path", {"▸", "workspace", "palette-icon-path"}},
      {"/ls", {"▸", "lister", "palette-icon-path"}},
      {"/tree", {"▸", "arborescence", "palette-icon-path"}},
      {"/find", {"▸", "recherche", "palette-icon-fs"}},
      {"/read", {"▸", "lire", "palette-icon-fs"}},
      {"/grep", {"▸", "texte", "palette-icon-fs"}},
      {"/reset", {"↺", "session", "palette-icon-meta"}},
      {"/history", {"☰", "historique", "palette-icon-meta"}},
      {"/export", {"↗", "export", "palette-icon-meta"}},
      {"/model", {"◇", "modèle", "palette-icon-model"}},
      {"/cloud", {"☁", "cloud", "palette-icon-meta"}},
      {"/mcp", {"⬡", "mcp", "palette-icon-tools"}},
      {"/run", {"▶", "run", "palette-icon-tools"}},
      {"/plan", {"☰", "plan", "palette-icon-meta"}},
      {"/tools", {"▣", "outils", "palette-icon-tools"}},
      {"/config", {"⚙", "config", "palette-icon-meta"}},
  };
  return t;
}

// Entries carry no style class, only a glyph and a category. A key is the bare word, so "list" or
// "clear" looks the same under whichever command offers it.
const TableIcones<IconeSous>& SUB_ICONS() {
  static const auto& t = *new TableIcones<IconeSous>{
      {"summary", {"▸", "résumé"}},  {"show", {"⚙", "afficher"}},   {"clear", {"×", "vider"}},
      {"list", {"▸", "lister"}},     {"status", {"◉", "état"}},     {"add", {"＋", "ajouter"}},
      {"remove", {"×", "retirer"}},  {"enable", {"▸", "activer"}},  {"disable", {"×", "désactiver"}},
      {"tools", {"▣", "outils"}},    {"reload", {"↺", "recharger"}},
  };
  return t;
}

// Turns a rule name into a style reference: "palette-dim" gives "class:palette-dim".
std::string style_class(std::string_view name) { return "class:" + std::string(name); }

// The inserted text and the label are separate: a command inserts "/model " with a space ready for
// its argument, but shows "/model".
terminal::ElementCompletion make_completion(std::string insert, const OptionsElement& o) {
  terminal::ElementCompletion e;
  e.texte = std::move(insert);
  // Zero or negative, counted back from the cursor: it tells how much of the typed text the
  // insertion replaces.
  e.debut = o.start;
  // Two fragments, so the glyph keeps its own colour beside the label; the spaces around the glyph
  // set it apart from the menu edge and the text.
  e.affichage = {{style_class(o.icon_class), " " + o.icon + " "}, {style_class(o.label_class), o.label}};
  e.meta = {{style_class("palette-dim"), o.meta}};
  return e;
}

}  // namespace velmora::palette
