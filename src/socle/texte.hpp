// Textes : points de code, blancs Unicode, fins de ligne, découpes et formes texte des valeurs JSON.
// Toutes les longueurs comptent des caractères (points de code), jamais des octets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "socle/json.hpp"

namespace velmora::texte {

// --- UTF-8 ---------------------------------------------------------------

// Une séquence invalide compte pour un caractère (celui qu'elle donne au décodage : U+FFFD) ; les
// découpes (debut, fin, tranche, trim, lignes, decouper, mots) recopient les octets d'origine sans les
// réparer, les transformations (minuscules, majuscules, assainir, formes texte) rendent de l'UTF-8 valide.

// Valeur rendue par `lire_point` pour une séquence invalide.
inline constexpr char32_t point_invalide = 0x110000;

// Lit le point de code qui commence à l'octet `i` et avance `i` après lui. Une séquence invalide rend
// `point_invalide` et avance de sa plus longue partie valide (au moins un octet), comme le décodage
// « replace » usuel. Entrées : `i` < taille de `s`.
inline char32_t lire_point(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned c = p[i];
  if (c < 0x80) {
    ++i;
    return c;
  }
  if (c < 0xC2 || c > 0xF4) {
    ++i;
    return point_invalide;
  }
  std::size_t reste;
  char32_t cp;
  unsigned bas = 0x80, haut = 0xBF;
  if (c < 0xE0) {
    reste = 1;
    cp = c & 0x1F;
  } else if (c < 0xF0) {
    reste = 2;
    cp = c & 0x0F;
    if (c == 0xE0) bas = 0xA0;
    if (c == 0xED) haut = 0x9F;
  } else {
    reste = 3;
    cp = c & 0x07;
    if (c == 0xF0) bas = 0x90;
    if (c == 0xF4) haut = 0x8F;
  }
  std::size_t j = i + 1;
  for (; reste > 0; --reste, ++j) {
    if (j >= n || p[j] < bas || p[j] > haut) {
      i = j;
      return point_invalide;
    }
    cp = (cp << 6) | (p[j] & 0x3F);
    bas = 0x80;
    haut = 0xBF;
  }
  i = j;
  return cp;
}

// Décode l'UTF-8 ; chaque séquence invalide devient U+FFFD (règles « replace » usuelles).
std::u32string decoder(std::string_view utf8);
// Décode strictement : faux (et `sortie` inchangée) dès qu'une séquence est invalide.
bool decoder_strict(std::string_view utf8, std::u32string& sortie);
bool utf8_valide(std::string_view utf8);
std::string encoder(std::u32string_view cps);
void ajouter_utf8(std::string& sortie, char32_t cp);
// Écrit l'UTF-8 de `cp` (invalide : U+FFFD) dans `sortie`, qui a la place de 4 octets.
// Sortie : le nombre d'octets écrits (1 à 4).
std::size_t coder_utf8(char32_t cp, char* sortie);
// Le même texte, séquences invalides remplacées par U+FFFD.
std::string reparer(std::string_view utf8);

// --- Longueurs et découpes par points de code ----------------------------

std::size_t longueur(std::string_view utf8);
// Les `n` premiers caractères (tout le texte s'il est plus court).
std::string debut(std::string_view utf8, std::size_t n);
// Les `n` derniers caractères.
std::string fin(std::string_view utf8, std::size_t n);
// `n` caractères à partir du caractère `depart`.
std::string tranche(std::string_view utf8, std::size_t depart, std::size_t n = std::string::npos);
// Coupe à `n` caractères en terminant par « … » quand le texte était plus long (le « … » compte dans `n`).
std::string couper_avec_points(std::string_view utf8, std::size_t n);

// Bourrage à `largeur` caractères (jamais de coupe).
std::string pad_droite(std::string_view utf8, std::size_t largeur, char32_t remplissage = U' ');
std::string pad_gauche(std::string_view utf8, std::size_t largeur, char32_t remplissage = U' ');
std::string centrer(std::string_view utf8, std::size_t largeur, char32_t remplissage = U' ');

// --- Blancs et fins de ligne ---------------------------------------------

// Blancs Unicode : 0x09–0x0D, 0x1C–0x1F, espace, U+0085, U+00A0, U+1680, U+2000–U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000 (U+FEFF n'en est pas).
bool est_blanc(char32_t cp);
// Fins de ligne : LF, CR, VT, FF, 0x1C, 0x1D, 0x1E, U+0085, U+2028, U+2029 (CR LF en forme une seule).
bool est_fin_de_ligne(char32_t cp);
// Taille en octets de la fin de ligne (l'une des 11 ; CR LF compte pour une) qui commence à l'octet `i`
// de `s`, 0 s'il n'y en a pas. `i` doit être dans `s`.
inline std::size_t fin_de_ligne_en(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  switch (c) {
    case '\r':
      return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
    case '\n':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
      return 1;
    case 0xC2:
      return (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) ? 2 : 0;
    case 0xE2:
      if (i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        const auto d = static_cast<unsigned char>(s[i + 2]);
        if (d == 0xA8 || d == 0xA9) return 3;
      }
      return 0;
    default:
      return 0;
  }
}

std::string trim(std::string_view utf8);
// Comme `trim`, sans copie : la portion de `utf8` sans ses blancs Unicode de bord.
std::string_view trim_vue(std::string_view utf8);
std::string trim_gauche(std::string_view utf8);
std::string trim_droite(std::string_view utf8);
// Retire à chaque bout les caractères de `jeu` (octets ASCII).
std::string trim_jeu(std::string_view s, std::string_view jeu);
bool est_blanc_seul(std::string_view utf8);  // vide ou fait seulement de blancs
// Lettre (catégories L*) ou caractère de valeur numérique (N*) : les caractères d'une clé de réglage.
bool est_alphanumerique(char32_t cp);
// Point de code ignorable par défaut (propriété Unicode Default_Ignorable_Code_Point, par utf8proc) :
// un terminal n'en montre rien (U+034F, U+115F, U+3164, U+FE00–FE0F, U+E0100–E01EF, mais aussi U+200B,
// U+00AD…). Certains passent `imprimable` ; un texte où rien ne doit échapper au lecteur les rend visibles.
bool ignorable(char32_t cp);
// Point de code qui s'affiche comme un blanc (ou rien) sans être séparateur, contrôle, format, ni
// ignorable par défaut : U+2800 BRAILLE PATTERN BLANK, U+1D159 MUSICAL SYMBOL NULL NOTEHEAD, U+16FE4
// KHITAN SMALL SCRIPT FILLER. Un texte où rien ne doit échapper au lecteur les rend visibles.
bool parait_blanc(char32_t cp);

// Découpe en lignes : fins de ligne retirées ; une fin en toute fin de texte n'ouvre pas de ligne.
std::vector<std::string> lignes(std::string_view utf8);
// Idem sans copie : vues dans `utf8`, valides tant que le texte vit.
std::vector<std::string_view> lignes_vues(std::string_view utf8);
// Idem, chaque ligne garde sa fin.
std::vector<std::string> lignes_avec_fins(std::string_view utf8);
// Parcours ligne à ligne sans vecteur : rend la ligne qui commence à l'octet `i` (fin de ligne
// retirée) et place `i` au début de la suivante. `while (i < utf8.size())` donne les lignes de
// `lignes_vues`, dans l'ordre.
std::string_view ligne_suivante(std::string_view utf8, std::size_t& i);
// Découpe sur un séparateur exact (non vide) ; « a,,b » donne trois morceaux.
std::vector<std::string> decouper(std::string_view s, std::string_view sep);
// Découpe sur les suites de blancs Unicode, sans morceaux vides.
std::vector<std::string> mots(std::string_view utf8);
std::string joindre(const std::vector<std::string>& morceaux, std::string_view sep);
std::string remplacer_tout(std::string_view s, std::string_view de, std::string_view par);

// Casse Unicode (utf8proc).
std::string minuscules(std::string_view utf8);
std::string majuscules(std::string_view utf8);

// Largeur d'affichage en colonnes (utf8proc) ; un caractère de contrôle compte une colonne.
std::size_t largeur(std::string_view utf8);

// --- Formes texte --------------------------------------------------------

// Forme texte d'une valeur JSON comme la donne `str` : texte inchangé, entier en décimal,
// booléen « True »/« False », null « None », décimal au plus court (1.0, 1e-05…),
// liste et objet sous leur forme d'affichage (['a', 1], {'k': None}).
std::string texte_de(const json::Valeur& v);
// Forme texte d'un argument destiné à un paramètre texte : liste → éléments (même règle) joints par
// « , » sans espace (listes imbriquées aplaties), null → texte vide, toute autre valeur → `texte_de`.
std::string comme_texte(const json::Valeur& v);
// Caractère montré tel quel (par `repr`, l'écho de la frappe…) : tout sauf contrôles, formats,
// substituts, usage privé, non assignés et séparateurs autres que l'espace ordinaire.
bool imprimable(char32_t cp);
// Citation d'un texte comme le fait `repr` : 'abc', "l'a", échappements \n \t \\ \xNN \uNNNN.
std::string repr(std::string_view utf8);
// Forme d'un décimal au plus court, comme `repr` d'un flottant (« 1.0 », « 1e-05 », « inf », « nan »).
std::string flottant(double d);

// Texte venu du modèle, d'un outil, d'une commande ou d'un serveur, rendu sûr pour le terminal :
// les caractères de contrôle (C0 sauf \n et \t, DEL, C1, dont ESC) deviennent visibles (^[, ^A, \u009b…).
std::string assainir(std::string_view utf8);

// `assainir` pour un flux reçu par morceaux : une suite UTF-8 ou un CR LF coupés entre deux morceaux
// attendent le morceau suivant ; CR LF devient LF. `finir` rend ce qui reste en fin de flux.
class AssainisseurFlux {
 public:
  std::string ajouter(std::string_view morceau);
  std::string finir();

 private:
  std::string _reste;
};

}  // namespace velmora::texte
