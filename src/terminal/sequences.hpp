// Séquences de contrôle que la boîte à outils écrit sur le terminal. Aucun autre fichier n'écrit
// d'octet d'échappement en dur : il prend ici la constante ou la fonction qui le construit.
// Notation : ESC = 0x1b, CSI = « ESC [ », OSC = « ESC ] », ST = « ESC \ ».
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::terminal::sequences {

inline constexpr std::string_view ESC = "\x1b";
inline constexpr std::string_view CSI = "\x1b[";

// Écran alternatif (1049) : à l'entrée, sauvegarde du curseur et écran vierge ; à la sortie, retour.
inline constexpr std::string_view ECRAN_ALTERNATIF_ACTIVER = "\x1b[?1049h";
inline constexpr std::string_view ECRAN_ALTERNATIF_DESACTIVER = "\x1b[?1049l";

// Curseur visible ou caché (25).
inline constexpr std::string_view CURSEUR_MASQUER = "\x1b[?25l";
inline constexpr std::string_view CURSEUR_MONTRER = "\x1b[?25h";

// Souris : clics (1000), glisser bouton tenu (1002), codage SGR (1006) ; tout mouvement (1003) coupé.
inline constexpr std::string_view SOURIS_ACTIVER = "\x1b[?1003l\x1b[?1000h\x1b[?1002h\x1b[?1006h";
inline constexpr std::string_view SOURIS_DESACTIVER = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";

// Collage encadré (2004) : un collage arrive entre « CSI 200~ » et « CSI 201~ ».
inline constexpr std::string_view COLLAGE_ACTIVER = "\x1b[?2004h";
inline constexpr std::string_view COLLAGE_DESACTIVER = "\x1b[?2004l";
inline constexpr std::string_view COLLAGE_DEBUT = "\x1b[200~";
inline constexpr std::string_view COLLAGE_FIN = "\x1b[201~";

// Mise à jour synchronisée (2026) : le terminal montre l'image précédente jusqu'à la fin de la trame.
// Un terminal qui ne la connaît pas l'ignore.
inline constexpr std::string_view SYNCHRO_DEBUT = "\x1b[?2026h";
inline constexpr std::string_view SYNCHRO_FIN = "\x1b[?2026l";

// Attributs remis à zéro.
inline constexpr std::string_view SGR_RAZ = "\x1b[0m";

// Effacements.
inline constexpr std::string_view EFFACER_ECRAN = "\x1b[2J";
inline constexpr std::string_view EFFACER_SOUS_CURSEUR = "\x1b[J";
inline constexpr std::string_view EFFACER_FIN_LIGNE = "\x1b[K";
inline constexpr std::string_view EFFACER_LIGNE = "\x1b[2K";

// Curseur en haut à gauche ; curseur sauvé et rendu (DECSC / DECRC).
inline constexpr std::string_view CURSEUR_ORIGINE = "\x1b[H";
inline constexpr std::string_view CURSEUR_SAUVER = "\x1b" "7";
inline constexpr std::string_view CURSEUR_RENDRE = "\x1b" "8";

// Codes SGR (paramètres de « CSI … m »).
inline constexpr int SGR_GRAS = 1;
inline constexpr int SGR_PALE = 2;
inline constexpr int SGR_ITALIQUE = 3;
inline constexpr int SGR_SOULIGNE = 4;
inline constexpr int SGR_CLIGNOTANT = 5;
inline constexpr int SGR_INVERSE = 7;
inline constexpr int SGR_CACHE = 8;
inline constexpr int SGR_BARRE = 9;
inline constexpr int SGR_NI_GRAS_NI_PALE = 22;
inline constexpr int SGR_SANS_ITALIQUE = 23;
inline constexpr int SGR_SANS_SOULIGNE = 24;
inline constexpr int SGR_SANS_CLIGNOTANT = 25;
inline constexpr int SGR_SANS_INVERSE = 27;
inline constexpr int SGR_VISIBLE = 28;
inline constexpr int SGR_SANS_BARRE = 29;
inline constexpr int SGR_AVANT_DEFAUT = 39;
inline constexpr int SGR_FOND_DEFAUT = 49;

namespace detail {
inline void ajouter_entier(std::string& sortie, long long n) {
  if (n < 0) {
    sortie += '-';
    n = -n;
  }
  char tampon[24];
  int i = 0;
  do {
    tampon[i++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 && i < 24);
  while (i > 0) sortie += tampon[--i];
}
inline void ajouter_csi_n(std::string& sortie, int n, char final) {
  sortie += CSI;
  if (n != 1) ajouter_entier(sortie, n);
  sortie += final;
}
}  // namespace detail

// Place le curseur en (`ligne`, `colonne`), comptées depuis 0 (« CSI l;c H »).
inline void ajouter_position(std::string& sortie, int ligne, int colonne) {
  sortie += CSI;
  detail::ajouter_entier(sortie, (ligne < 0 ? 0 : ligne) + 1);
  sortie += ';';
  detail::ajouter_entier(sortie, (colonne < 0 ? 0 : colonne) + 1);
  sortie += 'H';
}
// Déplacements relatifs de `n` cases (rien pour n <= 0).
inline void ajouter_haut(std::string& sortie, int n) {
  if (n > 0) detail::ajouter_csi_n(sortie, n, 'A');
}
inline void ajouter_bas(std::string& sortie, int n) {
  if (n > 0) detail::ajouter_csi_n(sortie, n, 'B');
}
inline void ajouter_droite(std::string& sortie, int n) {
  if (n > 0) detail::ajouter_csi_n(sortie, n, 'C');
}
inline void ajouter_gauche(std::string& sortie, int n) {
  if (n > 0) detail::ajouter_csi_n(sortie, n, 'D');
}
// Curseur à la colonne `colonne` (depuis 0) de la ligne courante (« CSI n G »).
inline void ajouter_colonne(std::string& sortie, int colonne) {
  detail::ajouter_csi_n(sortie, (colonne < 0 ? 0 : colonne) + 1, 'G');
}

// Construit une séquence SGR « CSI p1;p2;…m » paramètre par paramètre ; n'écrit rien si aucun
// paramètre n'a été ajouté.
//   ConstructeurSgr sgr(sortie); sgr.ajouter(SGR_GRAS); sgr.avant_rvb(255, 0, 0); sgr.terminer();
class ConstructeurSgr {
 public:
  explicit ConstructeurSgr(std::string& sortie) : _sortie(sortie) {}
  ConstructeurSgr(const ConstructeurSgr&) = delete;
  ConstructeurSgr& operator=(const ConstructeurSgr&) = delete;

  void ajouter(int code) {
    _sortie += _ouvert ? ";" : CSI;
    _ouvert = true;
    detail::ajouter_entier(_sortie, code);
  }
  // Couleurs 24 bits (forme à points-virgules, la plus lue) et de la palette de 256.
  void avant_rvb(std::uint8_t r, std::uint8_t v, std::uint8_t b) { _rvb(38, r, v, b); }
  void fond_palette(std::uint8_t n) { _palette(48, n); }
  // Ferme la séquence si elle a été ouverte ; le constructeur peut ensuite en ouvrir une autre.
  void terminer() {
    if (_ouvert) _sortie += 'm';
    _ouvert = false;
  }
  ~ConstructeurSgr() { terminer(); }

 private:
  void _rvb(int base, int r, int v, int b) {
    ajouter(base);
    ajouter(2);
    ajouter(r);
    ajouter(v);
    ajouter(b);
  }
  void _palette(int base, int n) {
    ajouter(base);
    ajouter(5);
    ajouter(n);
  }
  std::string& _sortie;
  bool _ouvert = false;
};

// Écriture dans le presse-papiers du terminal (OSC 52, sélection « c ») : le texte est codé en
// base64, jamais recopié tel quel, et la séquence se termine par ST.
inline std::string presse_papiers_osc52(std::string_view texte) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s = "\x1b]52;c;";
  s.reserve(s.size() + (texte.size() + 2) / 3 * 4 + 2);
  std::size_t i = 0;
  for (; i + 3 <= texte.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t(std::uint8_t(texte[i])) << 16) |
                            (std::uint32_t(std::uint8_t(texte[i + 1])) << 8) | std::uint8_t(texte[i + 2]);
    s += ALPHABET[(n >> 18) & 63];
    s += ALPHABET[(n >> 12) & 63];
    s += ALPHABET[(n >> 6) & 63];
    s += ALPHABET[n & 63];
  }
  const std::size_t reste = texte.size() - i;
  if (reste > 0) {
    std::uint32_t n = std::uint32_t(std::uint8_t(texte[i])) << 16;
    if (reste == 2) n |= std::uint32_t(std::uint8_t(texte[i + 1])) << 8;
    s += ALPHABET[(n >> 18) & 63];
    s += ALPHABET[(n >> 12) & 63];
    s += reste == 2 ? ALPHABET[(n >> 6) & 63] : '=';
    s += '=';
  }
  s += "\x1b\\";
  return s;
}

}  // namespace velmora::terminal::sequences
