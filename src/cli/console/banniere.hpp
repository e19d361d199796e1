// Bannière d'ouverture : logo en grandes lettres, cadre de trois lignes avec la vague de couleurs du
// type d'agent, lignes d'accueil avec les badges de mode, affichage en mode ligne, et effacement puis
// redessin de la conversation (hors plein écran, ou confié à l'écran plein écran).
//
// Les producteurs de lignes sont purs et rendent des textes peints ou non selon l'état des couleurs,
// relu à chaque appel (ou donné par l'appelant) ; seules `show_banner`, `clear_and_redraw` et
// `show_banner_compact` écrivent sur la sortie standard. Le nom du modèle (venu d'un serveur) et le
// chemin de l'espace de travail y paraissent avec leurs caractères de contrôle rendus visibles.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::console {

// --- Logo et cadre -----------------------------------------------------------------

// Largeur intérieure du cadre, en colonnes du terminal.
inline constexpr std::size_t _CADRE_INTERIEUR = 38;
// Le logo : un saut de ligne puis six rangées, chacune suivie d'un saut de ligne.
extern const std::string_view BANNER;

// Colonnes occupées par un texte peut-être peint (séquences de couleur « ESC [ … m » ignorées).
std::size_t _largeur_visible(std::string_view texte);
std::string _cadre_haut();
std::string _cadre_bas();
// « agent cloud » ou « agent local ».
std::string _label(bool cloud);
// Séquence de couleur 24 bits d'une teinte (fraction du cercle, ramenée dans [0, 1)).
std::string _teinte(double hue);
// Le texte avec une couleur par caractère, décalée de 0,08 par caractère à partir de `phase`, puis RESET.
std::string _vague(std::string_view texte, double phase);
// Ligne du milieu du cadre.
std::string _ligne_label(bool cloud, double phase);
// Les six rangées du logo, peintes quand les couleurs sont actives.
std::vector<std::string> _art();

// Les lignes de la bannière pour un terminal de `rows` lignes : 3 (cadre seul) sous 20 lignes, 10 (logo,
// ligne vide, cadre) de 20 à 27, 11 (ligne vide en tête en plus) à partir de 28.
std::vector<std::string> lignes_bandeau(bool cloud, double phase, int rows);
// La même, peinte selon `couleurs` (l'état des couleurs lu une fois par l'appelant, qui dessine souvent).
std::vector<std::string> lignes_bandeau(bool cloud, double phase, int rows, bool couleurs);
// Le cadre sans couleur de bordure : saut de ligne, bord haut, ligne du label, bord bas, chacun suivi
// d'un saut de ligne.
std::string mini_logo(bool cloud = false);

// --- Accueil ---------------------------------------------------------------------------

inline constexpr std::string_view GREETING = "Velmora en ligne — prêt à explorer ton workspace.";

// Les cinq drapeaux de mode qui donnent les badges.
struct Modes {
  bool read_only = false;
  bool confirm_run = false;
  std::string run_mode{};
  bool sandbox = false;
  std::string sandbox_backend{};
};

// Ligne d'aide de l'accueil (raccourcis du shell, des commandes et de la palette).
std::string _ligne_aide();
// Badges de mode : « lecture seule » seul, sinon le badge run puis le badge du bac à sable.
std::vector<std::string> _modes_ui(const Modes& modes);
// Les six lignes d'accueil (la quatrième et la sixième vides).
std::vector<std::string> lignes_accueil(std::string_view model, std::string_view workspace,
                                        const Modes& modes = {});

// --- Affichage -------------------------------------------------------------------------

struct OptionsBanniere {
  bool cloud = false;
  Modes modes{};
};
// Imprime la bannière puis les lignes d'accueil sur la sortie standard : écran effacé et bannière en
// couleurs quand elles sont actives, sinon le logo et le cadre simples dans le défilement.
// Exceptions : std::system_error quand l'écriture échoue.
void show_banner(std::string_view model, std::string_view workspace, const OptionsBanniere& o = {});

struct OptionsRedessin {
  bool plain = false;
  bool cloud = false;
  Modes modes{};
};
// Efface et montre à nouveau l'accueil : confié à l'écran plein écran quand il tourne (les drapeaux de
// mode n'y passent pas) ; sinon la bannière en couleurs quand elles sont actives et `plain` est faux ;
// sinon la séquence d'effacement et deux lignes simples suivies d'une ligne vide.
// Exceptions : std::system_error quand l'écriture échoue.
void clear_and_redraw(std::string_view model, std::string_view workspace, const OptionsRedessin& o = {});

// Bannière d'une ligne du mode requête unique : « [■] Velmora » (ACCENT puis BOLD), suivi quand il y a
// des badges de « · » et des badges joints par « · » (RED), puis une fin de ligne, sur la sortie standard.
// Exceptions : std::system_error quand l'écriture échoue.
void show_banner_compact(const Modes& modes = {});

// Le début de l'invite de saisie : « Velmora › », puis, quand `workspace` n'est pas vide, l'espace de
// travail (MUTE) et « $ » ; toujours une espace finale. N'écrit rien.
std::string prompt(std::string_view workspace = {});

}  // namespace velmora::console
