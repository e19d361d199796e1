/*
 * Works on UTF-8 text: decoding and repair, slicing and padding by character, blanks and lines,
 * case, display width, and readable forms of numbers and JSON values. Non-ASCII text is mostly
 * walked with lire_point, which moves a byte index past one character; counts given by callers are
 * in characters, offsets inside are in bytes. Malformed input is either reported, as in the strict
 * decoder, or turned into U+FFFD by lire. The free functions keep no state; only AssainisseurFlux
 * carries bytes from one call to the next, so its ajouter calls must follow stream order and end
 * with finir.
 */
#include "socle/texte.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <utf8proc.h>

namespace velmora::texte {

namespace {

constexpr char32_t remplacement = 0xFFFD;

// For callers that produce text and want a usable code point every time. Code that must tell
// malformed bytes from a genuine U+FFFD calls lire_point directly.
char32_t lire(std::string_view s, std::size_t& i) {
  const char32_t cp = lire_point(s, i);
  return cp == point_invalide ? remplacement : cp;
}

// Position (en octets) du début du `n`-ième caractère ; taille du texte s'il en a moins.
std::size_t octet_du_caractere(std::string_view s, std::size_t n) {
  // Walks from the start, so the cost grows with n. A malformed sequence counts as one step,
  // exactly as in longueur, which keeps the two in agreement. In "éa", n = 1 gives byte 2.
  std::size_t i = 0;
  while (n > 0 && i < s.size()) {
    lire_point(s, i);
    --n;
  }
  return i;
}


// Position de la première fin de ligne à partir de `i` (taille du texte s'il n'y en a pas) ; sa
// taille en octets dans `taille` (0 s'il n'y en a pas).
std::size_t chercher_fin_de_ligne(std::string_view s, std::size_t i, std::size_t& taille) {
  while (i < s.size()) {
    // Raccourci : un octet ASCII imprimable n'est jamais une fin de ligne.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80) {
      ++i;
      continue;
    }
    taille = fin_de_ligne_en(s, i);
    if (taille != 0) return i;
    // Not a line end: step over the whole character, so that its later bytes are not examined as
    // if they began one.
    lire_point(s, i);
  }
  taille = 0;
  return s.size();
}

// A final line end does not open an extra empty line: "a\n" gives one line, "a\n\nb" gives "a", ""
// and "b", and an empty text gives none. With string_view as Ligne, the results point into s and
// live no longer than its bytes.
template <class Ligne>
std::vector<Ligne> decouper_lignes(std::string_view s, bool garder_fins) {
  std::vector<Ligne> sortie;
  std::size_t debut = 0;
  while (debut < s.size()) {
    std::size_t taille = 0;
    const std::size_t fin = chercher_fin_de_ligne(s, debut, taille);
    sortie.emplace_back(s.substr(debut, (garder_fins ? fin + taille : fin) - debut));
    debut = fin + taille;
  }
  return sortie;
}

// chiffres is a minimum width, filled with zeros. The longest use here is a two-character prefix
// with eight digits, which fits the 16 bytes with its terminator.
void ajouter_hex(std::string& sortie, const char* prefixe, unsigned v, int chiffres) {
  char tampon[16];
  std::snprintf(tampon, sizeof tampon, "%s%0*x", prefixe, chiffres, v);
  sortie += tampon;
}

// Declared early because it and texte_valeur call each other to descend into nested values.
void repr_valeur(std::string& sortie, const json::Valeur& v);

// A string at the top is copied raw, but strings inside a list or an object are quoted through
// repr_valeur: "a" gives a, while ["a", null] gives ['a', None].
void texte_valeur(std::string& sortie, const json::Valeur& v) {
  using T = json::Valeur::value_t;
  switch (v.type()) {
    case T::string:
      sortie += v.get_ref<const std::string&>();
      return;
    case T::null:
    case T::discarded:
      sortie += "None";
      return;
    case T::boolean:
      sortie += v.get<bool>() ? "True" : "False";
      return;
    case T::number_integer:
      sortie += std::to_string(v.get<std::int64_t>());
      return;
    case T::number_unsigned:
      sortie += std::to_string(v.get<std::uint64_t>());
      return;
    case T::number_float:
      sortie += flottant(v.get<double>());
      return;
    case T::array: {
      sortie += '[';
      bool premier = true;
      for (const auto& e : v) {
        if (!premier) sortie += ", ";
        premier = false;
        repr_valeur(sortie, e);
      }
      sortie += ']';
      return;
    }
    case T::object: {
      sortie += '{';
      bool premier = true;
      for (const auto& [cle, e] : v.items()) {
        if (!premier) sortie += ", ";
        premier = false;
        sortie += repr(cle);
        sortie += ": ";
        repr_valeur(sortie, e);
      }
      sortie += '}';
      return;
    }
    case T::binary: {
      // Pas de forme prévue : la liste des octets.
      sortie += '[';
      bool premier = true;
      for (auto o : v.get_binary()) {
        if (!premier) sortie += ", ";
        premier = false;
        sortie += std::to_string(o);
      }
      sortie += ']';
      return;
    }
  }
}

void repr_valeur(std::string& sortie, const json::Valeur& v) {
  if (v.is_string()) {
    sortie += repr(v.get_ref<const std::string&>());
  } else {
    texte_valeur(sortie, v);
  }
}

// Nested lists are flattened without brackets and strings stay unquoted. A null adds nothing but
// its comma remains, so [1, [2, null], 3] gives "1,2,,3". Objects fall through to texte_valeur and
// keep their braces.
void comme_texte_dans(std::string& sortie, const json::Valeur& v) {
  if (v.is_array()) {
    bool premier = true;
    for (const auto& e : v) {
      if (!premier) sortie += ',';
      premier = false;
      comme_texte_dans(sortie, e);
    }
  } else if (!v.is_null()) {
    texte_valeur(sortie, v);
  }
}

// gauche and droite count copies of r, not bytes. r is encoded once, and its encoded size gives
// the exact length to reserve.
std::string bourrer(std::string_view s, std::size_t gauche, std::size_t droite, char32_t r) {
  std::string motif;
  ajouter_utf8(motif, r);
  std::string sortie;
  sortie.reserve(s.size() + (gauche + droite) * motif.size());
  for (std::size_t k = 0; k < gauche; ++k) sortie += motif;
  sortie.append(s);
  for (std::size_t k = 0; k < droite; ++k) sortie += motif;
  return sortie;
}

// f receives the output and one decoded code point, and may append as much as it likes, which lets
// one character become several. Malformed bytes reach it as U+FFFD.
template <class F>
std::string transformer(std::string_view s, F&& f) {
  std::string sortie;
  sortie.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) f(sortie, lire(s, i));
  return sortie;
}

}  // namespace

// The ordinary space is accepted first because its category, ZS, is refused below. Other spaces,
// such as U+00A0, and unassigned code points therefore count as unprintable and get escaped by
// repr.
bool imprimable(char32_t cp) {
  if (cp == U' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
      return false;
    default:
      return true;
  }
}

bool ignorable(char32_t cp) {
  // The range test comes first, so a value beyond Unicode is answered false without a property
  // lookup.
  return cp < 0x110000 && utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->ignorable;
}

// Code points that are drawn as nothing although est_blanc does not count them as blanks, so the
// trim functions keep them: the empty Braille pattern, the null notehead and the Khitan filler.
bool parait_blanc(char32_t cp) { return cp == 0x2800 || cp == 0x1D159 || cp == 0x16FE4; }

// --- UTF-8 ---------------------------------------------------------------

std::u32string decoder(std::string_view utf8) {
  std::u32string sortie;
  // One code point takes at least one byte, so the byte count is an upper bound and the loop never
  // reallocates.
  sortie.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) sortie.push_back(lire(utf8, i));
  return sortie;
}

bool decoder_strict(std::string_view utf8, std::u32string& sortie) {
  // Decoding goes to a local buffer so that sortie is left untouched when a malformed sequence
  // makes the function return false.
  std::u32string tampon;
  tampon.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = lire_point(utf8, i);
    if (cp == point_invalide) return false;
    tampon.push_back(cp);
  }
  sortie = std::move(tampon);
  return true;
}

bool utf8_valide(std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    // Huit octets ASCII d'un coup.
    if (i + 8 <= utf8.size()) {
      std::uint64_t m;
      // memcpy reads the eight bytes whatever their alignment. The mask tests the top bit of each
      // byte, so byte order does not matter; if one is set, the slower path below advances until
      // the text is ASCII again.
      std::memcpy(&m, utf8.data() + i, 8);
      if ((m & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      ++i;
      continue;
    }
    if (lire_point(utf8, i) == point_invalide) return false;
  }
  return true;
}

// sortie must have room for four bytes, and no terminator is written. Surrogates and values above
// U+10FFFF are encoded as U+FFFD. For U+00E9, the two-byte branch gives 0xC0 | 3 = C3, then 0x80 |
// 0x29 = A9.
std::size_t coder_utf8(char32_t cp, char* sortie) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = remplacement;
  if (cp < 0x80) {
    sortie[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    sortie[0] = static_cast<char>(0xC0 | (cp >> 6));
    sortie[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    sortie[0] = static_cast<char>(0xE0 | (cp >> 12));
    sortie[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    sortie[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  sortie[0] = static_cast<char>(0xF0 | (cp >> 18));
  sortie[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  sortie[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  sortie[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void ajouter_utf8(std::string& sortie, char32_t cp) {
  char o[4];
  // coder_utf8 fills o while the arguments are evaluated, before append reads it.
  sortie.append(o, coder_utf8(cp, o));
}

std::string encoder(std::u32string_view cps) {
  std::string sortie;
  sortie.reserve(cps.size());
  for (char32_t cp : cps) ajouter_utf8(sortie, cp);
  return sortie;
}

std::string reparer(std::string_view utf8) {
  // Valid text is copied as it is; only damaged text pays for decoding and encoding again.
  if (utf8_valide(utf8)) return std::string(utf8);
  return transformer(utf8, [](std::string& s, char32_t cp) { ajouter_utf8(s, cp); });
}

// --- Longueurs et découpes -----------------------------------------------

std::size_t longueur(std::string_view utf8) {
  std::size_t n = 0, i = 0;
  while (i < utf8.size()) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      ++i;
    } else {
      lire_point(utf8, i);
    }
    ++n;
  }
  return n;
}

std::string debut(std::string_view utf8, std::size_t n) {
  return std::string(utf8.substr(0, octet_du_caractere(utf8, n)));
}

std::string fin(std::string_view utf8, std::size_t n) {
  const std::size_t total = longueur(utf8);
  // This return also keeps total - n from wrapping below zero.
  if (n >= total) return std::string(utf8);
  return std::string(utf8.substr(octet_du_caractere(utf8, total - n)));
}

std::string tranche(std::string_view utf8, std::size_t depart, std::size_t n) {
  // A depart beyond the end yields the text size, for which substr is still valid and gives an
  // empty rest.
  const std::size_t a = octet_du_caractere(utf8, depart);
  const std::string_view reste = utf8.substr(a);
  return std::string(reste.substr(0, octet_du_caractere(reste, n)));
}

std::string couper_avec_points(std::string_view utf8, std::size_t n) {
  if (longueur(utf8) <= n) return std::string(utf8);
  // Without this test, n - 1 would wrap to a huge count and return the whole text with an
  // ellipsis.
  if (n == 0) return {};
  // The ellipsis counts as one of the n characters: "abcdef" cut to 4 gives "abc…".
  return debut(utf8, n - 1) + "…";
}

std::string pad_droite(std::string_view utf8, std::size_t largeur_voulue, char32_t remplissage) {
  const std::size_t l = longueur(utf8);
  // The comparison avoids an unsigned wrap when the text is already wide enough, in which case it
  // comes back unpadded. Width is in characters here, not in the display columns that largeur
  // measures.
  return bourrer(utf8, 0, largeur_voulue > l ? largeur_voulue - l : 0, remplissage);
}

std::string pad_gauche(std::string_view utf8, std::size_t largeur_voulue, char32_t remplissage) {
  const std::size_t l = longueur(utf8);
  return bourrer(utf8, largeur_voulue > l ? largeur_voulue - l : 0, 0, remplissage);
}

std::string centrer(std::string_view utf8, std::size_t largeur_voulue, char32_t remplissage) {
  const std::size_t l = longueur(utf8);
  if (largeur_voulue <= l) return std::string(utf8);
  // Même partage que le centrage usuel : la moitié à gauche, un de plus quand marge et largeur sont impaires.
  const std::size_t marge = largeur_voulue - l;
  // "ab" in 5 has a margin of 3, both odd, so 2 go left and 1 right. "a" in 4 also has a margin of
  // 3, but the width is even: 1 left and 2 right.
  const std::size_t gauche = marge / 2 + (marge & largeur_voulue & 1);
  return bourrer(utf8, gauche, marge - gauche, remplissage);
}

// --- Blancs et fins de ligne ---------------------------------------------

bool est_blanc(char32_t cp) {
  // The second range takes in the separators U+001C to U+001F as well as the space. U+001F is a
  // blank but not a line end in est_fin_de_ligne.
  if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Judges a single code point, so it cannot recognise CR LF as one line end; the line splitters
// rely on fin_de_ligne_en for the size of an ending.
bool est_fin_de_ligne(char32_t cp) {
  switch (cp) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

std::string trim_gauche(std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    // j advances in place of i, so that i still points at the first character to keep when the
    // loop stops.
    std::size_t j = i;
    if (!est_blanc(lire_point(utf8, j))) break;
    i = j;
  }
  return std::string(utf8.substr(i));
}

std::string trim_droite(std::string_view utf8) {
  std::size_t i = 0, fin_utile = 0;
  while (i < utf8.size()) {
    const char32_t cp = lire_point(utf8, i);
    // Marks the end of the last non-blank character seen. Inner blanks survive because a later
    // word moves the mark past them, and a text of blanks leaves it at 0.
    if (!est_blanc(cp)) fin_utile = i;
  }
  return std::string(utf8.substr(0, fin_utile));
}

std::string trim(std::string_view utf8) { return trim_droite(trim_gauche(utf8)); }

// Same purpose as trim but without a copy: the result points into utf8, whose bytes must outlive
// it.
std::string_view trim_vue(std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t j = i;
    if (!est_blanc(lire_point(utf8, j))) break;
    i = j;
  }
  // Fin : en remontant caractère par caractère (une séquence valide se reconnaît depuis son octet de tête).
  std::size_t fin = utf8.size();
  while (fin > i) {
    // Steps back over continuation bytes (10xxxxxx) to the likely lead byte, looking at four bytes
    // at most and never going before i.
    std::size_t tete = fin - 1;
    while (tete > i && fin - tete < 4 && (static_cast<unsigned char>(utf8[tete]) & 0xC0) == 0x80) --tete;
    std::size_t j = tete;
    const char32_t cp = lire_point(utf8, j);
    // If decoding from tete does not end exactly at fin, the tail is malformed and is kept rather
    // than trimmed.
    if (j != fin || !est_blanc(cp)) break;
    fin = tete;
  }
  return utf8.substr(i, fin - i);
}

// jeu is a set of bytes, not of characters: a non-ASCII character in it would have each of its
// bytes matched separately. Text made only of these bytes gives an empty string.
std::string trim_jeu(std::string_view s, std::string_view jeu) {
  const std::size_t a = s.find_first_not_of(jeu);
  if (a == std::string_view::npos) return {};
  const std::size_t b = s.find_last_not_of(jeu);
  return std::string(s.substr(a, b - a + 1));
}

// Letters and numbers of any script count. Combining marks and the underscore do not, so an accent
// stored as its own code point is not alphanumeric.
bool est_alphanumerique(char32_t cp) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// An empty text counts as blank.
bool est_blanc_seul(std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    if (!est_blanc(lire_point(utf8, i))) return false;
  }
  return true;
}

std::vector<std::string> lignes(std::string_view utf8) { return decouper_lignes<std::string>(utf8, false); }

std::vector<std::string_view> lignes_vues(std::string_view utf8) {
  return decouper_lignes<std::string_view>(utf8, false);
}

// i is the caller's cursor: it must start no further than the text size and is left after the line
// end. Looping while i < utf8.size() gives the same lines as lignes_vues, whereas a call at the
// very end returns an empty line and does not move.
std::string_view ligne_suivante(std::string_view utf8, std::size_t& i) {
  std::size_t taille = 0;
  const std::size_t fin = chercher_fin_de_ligne(utf8, i, taille);
  const std::string_view ligne = utf8.substr(i, fin - i);
  i = fin + taille;
  return ligne;
}

std::vector<std::string> lignes_avec_fins(std::string_view utf8) { return decouper_lignes<std::string>(utf8, true); }

std::vector<std::string> decouper(std::string_view s, std::string_view sep) {
  std::vector<std::string> sortie;
  // find would match an empty separator at the same place forever, so the text is returned whole.
  if (sep.empty()) {
    sortie.emplace_back(s);
    return sortie;
  }
  std::size_t debut_morceau = 0;
  while (true) {
    const std::size_t p = s.find(sep, debut_morceau);
    if (p == std::string_view::npos) break;
    sortie.emplace_back(s.substr(debut_morceau, p - debut_morceau));
    debut_morceau = p + sep.size();
  }
  // Always added, so the result has one more piece than there are separators: "a,,b" gives "a", ""
  // and "b", and an empty text gives one empty piece.
  sortie.emplace_back(s.substr(debut_morceau));
  return sortie;
}

// Runs of blanks act as a single separator and no empty word is produced, unlike decouper: "  a  b
// " gives "a" and "b".
std::vector<std::string> mots(std::string_view utf8) {
  std::vector<std::string> sortie;
  std::size_t i = 0, debut_mot = 0;
  bool dans_mot = false;
  while (i < utf8.size()) {
    const std::size_t avant = i;
    const bool blanc = est_blanc(lire_point(utf8, i));
    if (blanc && dans_mot) {
      sortie.emplace_back(utf8.substr(debut_mot, avant - debut_mot));
      dans_mot = false;
    } else if (!blanc && !dans_mot) {
      debut_mot = avant;
      dans_mot = true;
    }
  }
  // A word that touches the end of the text has no blank to close it.
  if (dans_mot) sortie.emplace_back(utf8.substr(debut_mot));
  return sortie;
}

std::string joindre(const std::vector<std::string>& morceaux, std::string_view sep) {
  std::string sortie;
  for (std::size_t k = 0; k < morceaux.size(); ++k) {
    if (k > 0) sortie.append(sep);
    sortie += morceaux[k];
  }
  return sortie;
}

std::string remplacer_tout(std::string_view s, std::string_view de, std::string_view par) {
  std::string sortie;
  if (de.empty()) {
    // Un motif vide s'insère entre chaque caractère et aux deux bouts.
    sortie.append(par);
    std::size_t i = 0;
    while (i < s.size()) {
      const std::size_t avant = i;
      lire_point(s, i);
      sortie.append(s.substr(avant, i - avant));
      sortie.append(par);
    }
    return sortie;
  }
  std::size_t pos = 0;
  while (true) {
    const std::size_t p = s.find(de, pos);
    if (p == std::string_view::npos) break;
    sortie.append(s.substr(pos, p - pos));
    sortie.append(par);
    // Resuming after the match means inserted text is not searched again, so par may contain de.
    // Replacing "aa" by "b" in "aaa" gives "ba".
    pos = p + de.size();
  }
  sortie.append(s.substr(pos));
  return sortie;
}

std::string minuscules(std::string_view utf8) {
  return transformer(utf8, [](std::string& s, char32_t cp) {
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    } else if (cp == 0x130) {
      s += "i\xcc\x87";  // İ : i suivi du point suscrit combinant
    } else {
      ajouter_utf8(s, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
  });
}

std::string majuscules(std::string_view utf8) {
  return transformer(utf8, [](std::string& s, char32_t cp) {
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 32 : cp));
    } else if (cp == 0xDF) {
      // ß becomes two letters, which the one-to-one mapping of utf8proc_toupper cannot return.
      s += "SS";
    } else {
      ajouter_utf8(s, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
    }
  });
}

std::size_t largeur(std::string_view utf8) {
  std::size_t total = 0, i = 0;
  while (i < utf8.size()) {
    const char32_t cp = lire(utf8, i);
    // Control characters are counted as one column here instead of asking utf8proc. Elsewhere a
    // wide ideograph counts two and a combining mark zero, so the total can differ from longueur.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      total += 1;
    } else {
      total += static_cast<std::size_t>(utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp)));
    }
  }
  return total;
}

// --- Formes texte --------------------------------------------------------

std::string flottant(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Chiffres les plus courts qui relisent la même valeur, en notation scientifique.
  char tampon[64];
  // The shortest scientific form of a double needs at most 24 characters, so the buffer cannot run
  // out and the error code is not read.
  const auto r = std::to_chars(tampon, tampon + sizeof tampon, d, std::chars_format::scientific);
  std::string_view sci(tampon, static_cast<std::size_t>(r.ptr - tampon));
  std::string sortie;
  if (!sci.empty() && sci[0] == '-') {
    sortie.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  // The digits are kept without their dot, and point says where it goes back: 12.5 is written
  // 1.25e+01, giving "125" with point = 2.
  std::string chiffres;
  for (char c : sci.substr(0, e)) {
    if (c != '.') chiffres.push_back(c);
  }
  int exposant = 0;
  // from_chars accepts a minus but not a plus, so the plus is skipped by hand.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exposant);
  const int point = exposant + 1;  // valeur = 0.chiffres × 10^point
  const int n = static_cast<int>(chiffres.size());
  // Plain notation covers exponents from -4 to 15: 0.0001 has point = -3 and stays plain, 0.00001
  // becomes 1e-05, and 1e16 has point = 17 and becomes 1e+16.
  if (point <= -4 || point > 16) {
    sortie += chiffres[0];
    if (n > 1) {
      sortie += '.';
      sortie.append(chiffres, 1);
    }
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exposant < 0 ? '-' : '+', exposant < 0 ? -exposant : exposant);
    sortie += exp;
  } else if (point <= 0) {
    sortie += "0.";
    sortie.append(static_cast<std::size_t>(-point), '0');
    sortie += chiffres;
  } else if (point >= n) {
    // The digits stop before the dot, so zeros fill the gap. 100 has digits "1" and point = 3,
    // giving "100.0"; the ".0" keeps it distinct from an integer.
    sortie += chiffres;
    sortie.append(static_cast<std::size_t>(point - n), '0');
    sortie += ".0";
  } else {
    sortie.append(chiffres, 0, static_cast<std::size_t>(point));
    sortie += '.';
    sortie.append(chiffres, static_cast<std::size_t>(point));
  }
  return sortie;
}

std::string repr(std::string_view utf8) {
  const bool simple_dedans = utf8.find('\'') != std::string_view::npos;
  const bool double_dedans = utf8.find('"') != std::string_view::npos;
  // Double quotes are used only when they avoid escaping: it's becomes "it's". If both kinds are
  // present, single quotes are used and the inner ones get a backslash.
  const char guillemet = (simple_dedans && !double_dedans) ? '"' : '\'';
  std::string sortie;
  sortie.reserve(utf8.size() + 2);
  sortie.push_back(guillemet);
  std::size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = lire(utf8, i);
    if (cp == static_cast<char32_t>(guillemet) || cp == U'\\') {
      sortie.push_back('\\');
      sortie.push_back(static_cast<char>(cp));
    } else if (cp == U'\t') {
      sortie += "\\t";
    } else if (cp == U'\n') {
      sortie += "\\n";
    } else if (cp == U'\r') {
      sortie += "\\r";
    } else if (cp < 0x20 || cp == 0x7F) {
      ajouter_hex(sortie, "\\x", cp, 2);
    } else if (cp < 0x80 || imprimable(cp)) {
      ajouter_utf8(sortie, cp);
    } else if (cp < 0x100) {
      ajouter_hex(sortie, "\\x", cp, 2);
    } else if (cp < 0x10000) {
      ajouter_hex(sortie, "\\u", cp, 4);
    } else {
      ajouter_hex(sortie, "\\U", cp, 8);
    }
  }
  sortie.push_back(guillemet);
  return sortie;
}

std::string texte_de(const json::Valeur& v) {
  std::string sortie;
  texte_valeur(sortie, v);
  return sortie;
}

std::string comme_texte(const json::Valeur& v) {
  std::string sortie;
  comme_texte_dans(sortie, v);
  return sortie;
}

std::string assainir(std::string_view utf8) {
  std::string sortie;
  sortie.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = lire(utf8, i);
    if (cp == U'\n' || cp == U'\t') {
      sortie.push_back(static_cast<char>(cp));
    } else if (cp < 0x20) {
      sortie.push_back('^');
      // Caret notation: escape, 0x1B, becomes 0x5B, so it shows as ^[, and a lone carriage return
      // shows as ^M.
      sortie.push_back(static_cast<char>(cp + 0x40));
    } else if (cp == 0x7F) {
      sortie += "^?";
    } else if (cp >= 0x80 && cp < 0xA0) {
      ajouter_hex(sortie, "\\u", cp, 4);
    } else {
      ajouter_utf8(sortie, cp);
    }
  }
  return sortie;
}

namespace {

// Début d'une suite UTF-8 incomplète à la fin de `t` (t.size() quand la fin est complète).
std::size_t debut_suite_incomplete(std::string_view t) {
  const std::size_t n = t.size();
  // Looks back for the last lead byte, since a sequence has at most four bytes. For 61 E2 82, E2
  // is found at k = 2 but announces 3 bytes, so the result is 1, the index of E2.
  for (std::size_t k = 1; k <= 4 && k <= n; ++k) {
    const auto b = static_cast<unsigned char>(t[n - k]);
    if (b < 0x80) return n;
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t longueur = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return k < longueur ? n - k : n;
  }
  // Four continuation bytes in a row cannot be completed by later input, so nothing is held back.
  return n;
}

std::string sans_cr_lf(std::string_view t) {
  std::string r;
  r.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Only a CR directly before LF is dropped. In "\r\r\n" the first one stays, and assainir then
    // shows it as ^M.
    if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') continue;
    r.push_back(t[i]);
  }
  return r;
}

}  // namespace

std::string AssainisseurFlux::ajouter(std::string_view morceau) {
  _reste.append(morceau);
  std::size_t coupe = debut_suite_incomplete(_reste);
  // A final CR is held back because the next chunk may begin with LF. "a\r" followed by "\nb" thus
  // gives "a" and then "\nb", with no ^M between them.
  if (coupe == _reste.size() && coupe > 0 && _reste[coupe - 1] == '\r') --coupe;
  // CR LF must be reduced before assainir, which would turn the CR into visible text. pret owns
  // its characters, so erasing the start of _reste afterwards does not affect it.
  const std::string pret = assainir(sans_cr_lf(std::string_view(_reste).substr(0, coupe)));
  _reste.erase(0, coupe);
  return pret;
}

std::string AssainisseurFlux::finir() {
  // What remains is a lone CR or an unfinished sequence that nothing will complete: the first
  // comes out as ^M, the second as U+FFFD. Clearing _reste lets the object serve another stream.
  std::string r = assainir(_reste);
  _reste.clear();
  return r;
}

}  // namespace velmora::texte
