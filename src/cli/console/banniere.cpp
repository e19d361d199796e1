/*
 * Builds the opening banner, the welcome lines, the mode badges and the input prompt as strings,
 * then prints them. Line builders feed one another: the label row and borders form the frame,
 * lignes_bandeau stacks the logo over it according to terminal height, and show_banner writes the
 * result followed by the welcome lines. clear_and_redraw picks between the full-screen display,
 * show_banner and a plain two-line form. Colour state is either read on the spot or passed down as
 * a flag.
 */
#include "cli/console/banniere.hpp"

#include <cmath>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/console/couleurs.hpp"
#include "cli/console/ecran.hpp"
#include "cli/console/flux.hpp"
#include "socle/texte.hpp"

namespace velmora::console {

namespace {

constexpr std::string_view PREFIXE_LABEL = "  [■] Velmora  ·  ";
constexpr double PAS_VAGUE = 0.08;
constexpr double SATURATION = 0.85;
constexpr double VALEUR = 1.0;
constexpr int SEUIL_LOGO = 20;
constexpr int SEUIL_LIGNE_HAUTE = 28;
// Effacement de tout l'écran, puis curseur en haut à gauche.
constexpr std::string_view EFFACER = "\x1b[2J\x1b[H";

// The loop counts columns, not bytes: the horizontal stroke takes several bytes in UTF-8, so the
// fill constructor of std::string, which repeats a single char, cannot build this border.
std::string bord(std::string_view gauche, std::string_view droite) {
  std::string s(gauche);
  for (std::size_t i = 0; i < _CADRE_INTERIEUR; ++i) s += "─";
  s += droite;
  return s;
}

// Hauteur du terminal en lignes ; 24 quand elle ne peut être lue.
int hauteur_terminal() {
  struct winsize ws {};
  // The call can succeed and still report zero rows, hence the second test before the value is
  // trusted over the default of 24.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
  return 24;
}

}  // namespace

const std::string_view BANNER =
    "\n"
    "  ██╗   ██╗███████╗██╗     ███╗   ███╗ ██████╗ ██████╗  █████╗ \n"
    "  ██║   ██║██╔════╝██║     ████╗ ████║██╔═══██╗██╔══██╗██╔══██╗\n"
    "  ██║   ██║█████╗  ██║     ██╔████╔██║██║   ██║██████╔╝███████║\n"
    "  ╚██╗ ██╔╝██╔══╝  ██║     ██║╚██╔╝██║██║   ██║██╔══██╗██╔══██║\n"
    "   ╚████╔╝ ███████╗███████╗██║ ╚═╝ ██║╚██████╔╝██║  ██║██║  ██║\n"
    "    ╚═══╝  ╚══════╝╚══════╝╚═╝     ╚═╝ ╚═════╝ ╚═╝  ╚═╝╚═╝  ╚═╝\n";

std::size_t _largeur_visible(std::string_view texte) {
  // Retire les séquences « ESC [ chiffres/; m » ; toute autre séquence reste et compte.
  std::string nu;
  nu.reserve(texte.size());
  for (std::size_t i = 0; i < texte.size();) {
    // fin_sgr returns its starting index when no colour sequence begins there; any other result is
    // the position to resume from, so the sequence is skipped whole.
    if (const std::size_t j = fin_sgr(texte, i); j != i) {
      i = j;
      continue;
    }
    nu += texte[i++];
  }
  return texte::largeur(nu);
}

std::string _cadre_haut() { return bord("  ┌", "┐"); }
std::string _cadre_bas() { return bord("  └", "┘"); }

std::string _label(bool cloud) { return cloud ? "agent cloud" : "agent local"; }

std::string _teinte(double hue) {
  // fmod keeps the sign of its argument, so -0.25 stays -0.25 and becomes 0.75 after the addition.
  // A tiny negative value can round to exactly 1.0 when 1.0 is added, which the last test folds
  // back to 0 to keep h below 1.
  double h = std::fmod(hue, 1.0);
  if (h < 0) h += 1.0;
  if (h >= 1.0) h = 0.0;
  // Conversion HSV → RVB à six secteurs.
  const int secteur = static_cast<int>(h * 6.0);
  // f is the position inside the sector: as it grows, q falls from v towards p while t rises from
  // p towards v. For a hue of 0.25, h * 6 is 1.5, so the sector is 1, f is 0.5, p is 0.15 and q is
  // 0.575; the case picks (q, v, p), which truncates to 146;255;38.
  const double f = h * 6.0 - secteur;
  const double v = VALEUR, p = VALEUR * (1.0 - SATURATION), q = VALEUR * (1.0 - SATURATION * f),
               t = VALEUR * (1.0 - SATURATION * (1.0 - f));
  double r = v, g = t, b = p;
  switch (secteur % 6) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
  }
  return "\x1b[38;2;" + std::to_string(static_cast<int>(r * 255)) + ";" +
         std::to_string(static_cast<int>(g * 255)) + ";" + std::to_string(static_cast<int>(b * 255)) + "m";
}

std::string _vague(std::string_view texte, double phase) {
  std::string s;
  std::size_t i = 0, n = 0;
  while (i < texte.size()) {
    const std::size_t debut = i;
    // lire_point moves i past one whole code point, so a multi-byte character is never split by a
    // colour sequence. n advances once per code point rather than per byte, which keeps the hue
    // step even.
    texte::lire_point(texte, i);
    s += _teinte(phase + PAS_VAGUE * static_cast<double>(n++));
    s.append(texte.substr(debut, i - debut));
  }
  s += Colors::RESET;
  return s;
}

namespace {

// Le texte peint, sans relire l'état des couleurs (l'appelant l'a lu une fois).
std::string peint(std::string_view texte, std::initializer_list<std::string_view> styles) {
  std::string s;
  peindre_dans(s, true, texte, styles);
  return s;
}

std::string ligne_label(bool cloud, double phase, bool couleurs) {
  const std::string mot = _label(cloud);
  const std::string gauche =
      couleurs ? peint(PREFIXE_LABEL, {C::INK}) + _vague(mot, phase) : std::string(PREFIXE_LABEL) + mot;
  // Width is measured on the unpainted text, so padding is the same with or without colours. The
  // two spaces before the left border lie outside this count.
  const std::size_t occupe = _largeur_visible(std::string(PREFIXE_LABEL) + mot);
  // The comparison guards an unsigned subtraction: a label wider than the frame would otherwise
  // wrap to a huge padding length. Such a label gets no padding and pushes the right border
  // outwards.
  const std::string bourrage(occupe < _CADRE_INTERIEUR ? _CADRE_INTERIEUR - occupe : 0, ' ');
  if (couleurs) return peint("  │", {C::INK}) + gauche + bourrage + peint("│", {C::INK});
  return "  │" + gauche + bourrage + "│";
}

std::vector<std::string> art(bool couleurs) {
  // BANNER starts and ends with a newline; stripping them keeps the split from yielding empty
  // rows, which would break the line counts promised for lignes_bandeau.
  std::string_view corps = BANNER;
  while (!corps.empty() && corps.front() == '\n') corps.remove_prefix(1);
  while (!corps.empty() && corps.back() == '\n') corps.remove_suffix(1);
  std::vector<std::string> rangees;
  for (std::string& r : texte::decouper(corps, "\n")) {
    if (couleurs && !texte::est_blanc_seul(r)) r = peint(r, {C::ACCENT, C::BOLD});
    rangees.push_back(std::move(r));
  }
  return rangees;
}

}  // namespace

std::string _ligne_label(bool cloud, double phase) { return ligne_label(cloud, phase, colors_enabled()); }

std::vector<std::string> _art() { return art(colors_enabled()); }

std::vector<std::string> lignes_bandeau(bool cloud, double phase, int rows) {
  return lignes_bandeau(cloud, phase, rows, colors_enabled());
}

std::vector<std::string> lignes_bandeau(bool cloud, double phase, int rows, bool couleurs) {
  // The frame is built first because on a short terminal it is the whole result; on taller ones
  // its rows are moved below the logo.
  std::vector<std::string> cadre = {couleurs ? peint(_cadre_haut(), {C::INK}) : _cadre_haut(),
                                    ligne_label(cloud, phase, couleurs),
                                    couleurs ? peint(_cadre_bas(), {C::INK}) : _cadre_bas()};
  if (rows < SEUIL_LOGO) return cadre;
  std::vector<std::string> lignes;
  if (rows >= SEUIL_LIGNE_HAUTE) lignes.emplace_back();
  for (std::string& r : art(couleurs)) lignes.push_back(std::move(r));
  lignes.emplace_back();
  for (std::string& l : cadre) lignes.push_back(std::move(l));
  return lignes;
}

std::string mini_logo(bool cloud) {
  // The borders stay unpainted here, but the label row goes through _ligne_label and still follows
  // the current colour state.
  return "\n" + _cadre_haut() + "\n" + _ligne_label(cloud, 0.0) + "\n" + _cadre_bas() + "\n";
}

std::string _ligne_aide() {
  return paint("  shell ", C::DIM) + paint("ls · cd · pwd · cat · grep …", C::INK) + paint("  |  ", C::DIM) +
         paint("/cmd ", C::DIM) + paint("/ls · /find · /grep · /read · /model", C::ACCENT) +
         paint("  |  ", C::DIM) + paint("↑↓ Tab", C::ACCENT) + paint(" palette  |  ", C::DIM) +
         paint("quit", C::ACCENT);
}

std::vector<std::string> _modes_ui(const Modes& modes) {
  // Read-only hides the run and sandbox badges, whatever the other flags say.
  if (modes.read_only) return {"lecture seule"};
  std::vector<std::string> badges;
  // The mode is trimmed and lowercased before matching, so " Auto " gives "run:auto". A recognised
  // mode wins over confirm_run; an unrecognised or empty one falls through to it, giving "run:ask"
  // when that flag is set and no run badge otherwise.
  const std::string mode = texte::minuscules(texte::trim(modes.run_mode));
  if (mode == "ask" || mode == "auto" || mode == "smart") badges.push_back("run:" + mode);
  else if (modes.confirm_run) badges.emplace_back("run:ask");
  if (modes.sandbox) badges.push_back(modes.sandbox_backend.empty() ? "sandbox" : modes.sandbox_backend);
  return badges;
}

std::vector<std::string> lignes_accueil(std::string_view model, std::string_view workspace, const Modes& modes) {
  const std::vector<std::string> badges = _modes_ui(modes);
  // Sanitising happens before painting: the other way round, the colour sequences added by paint
  // would themselves be treated as control characters.
  std::string premiere = paint("  [■] Velmora", C::BOLD, C::ACCENT) + paint("  ·  " + texte::assainir(model), C::DIM);
  if (!badges.empty()) premiere += paint("  ·  " + texte::joindre(badges, " · "), C::RED);
  return {premiere,
          paint("  workspace → " + texte::assainir(workspace), C::MUTE),
          paint("  " + std::string(GREETING), C::INK),
          "",
          _ligne_aide(),
          ""};
}

void show_banner(std::string_view model, std::string_view workspace, const OptionsBanniere& o) {
  if (colors_enabled()) {
    ecrire_flux(stdout, EFFACER);
    vider_flux(stdout);
    // joindre puts newlines between rows only, so the extra one ends the last row and the welcome
    // text starts on its own line.
    ecrire_flux(stdout, texte::joindre(lignes_bandeau(o.cloud, 0.0, hauteur_terminal()), "\n") + "\n");
  } else {
    ecrire_flux(stdout, std::string(BANNER) + "\n");
    ecrire_flux(stdout, mini_logo(o.cloud) + "\n");
  }
  for (const std::string& l : lignes_accueil(model, workspace, o.modes)) ecrire_flux(stdout, l + "\n");
  vider_flux(stdout);
}

void clear_and_redraw(std::string_view model, std::string_view workspace, const OptionsRedessin& o) {
  Ecran& e = ecran();
  // An active full-screen display does the redraw itself, so this path returns before anything is
  // written to stdout from here.
  if (e.actif()) {
    e.reafficher(std::string(model), std::string(workspace), o.cloud);
    return;
  }
  if (!o.plain && colors_enabled()) {
    show_banner(model, workspace, {.cloud = o.cloud, .modes = o.modes});
    return;
  }
  // This path is reached with plain set or colours off, and the clearing sequence is sent in both
  // cases.
  ecrire_flux(stdout, EFFACER);
  vider_flux(stdout);
  const std::vector<std::string> badges = _modes_ui(o.modes);
  const std::string extra = badges.empty() ? "" : " · " + texte::joindre(badges, " · ");
  ecrire_flux(stdout, "Velmora — " + texte::assainir(model) + " (" + (o.cloud ? "cloud" : "local") + extra + ")\n" +
                          "workspace: " + texte::assainir(workspace) + "\n\n");
  vider_flux(stdout);
}

void show_banner_compact(const Modes& modes) {
  const std::vector<std::string> badges = _modes_ui(modes);
  std::string ligne = paint("[■] Velmora", C::ACCENT, C::BOLD);
  if (!badges.empty()) ligne += paint(" · " + texte::joindre(badges, " · "), C::RED);
  ecrire_flux(stdout, ligne + "\n");
  vider_flux(stdout);
}

std::string prompt(std::string_view workspace) {
  std::string p = paint("Velmora", C::ACCENT, C::BOLD) + " " + paint("›", C::ACCENT);
  // Without a workspace the prompt stops after the chevron and one space; otherwise the sanitised
  // path and a dollar sign follow.
  if (workspace.empty()) return p + " ";
  return p + " " + paint(texte::assainir(workspace), C::MUTE) + " " + paint("$", C::ACCENT) + " ";
}

}  // namespace velmora::console
