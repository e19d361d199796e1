/*
 * Turns style texts into values and back. lire_style cuts the text at blanks, keeps class words as
 * references and gives the other words to lire_mot_partiel, which tries a colour through
 * lire_couleur and then an attribute name. The partial styles that come out are laid over a
 * resolved Style by appliquer, and between inline words the later one wins. texte_de_style goes
 * the other way with the same two name tables, so their spelling binds both directions.
 */
#include "terminal/style.hpp"

#include <array>
#include <charconv>

namespace velmora::terminal {

namespace {

// The index is the palette number: "red" is 1, and 9 with the bright prefix. Reordering the names
// would change both reading and writing.
constexpr std::array<std::string_view, 8> NOMS_ANSI = {"black", "red",     "green", "yellow",
                                                        "blue",  "magenta", "cyan",  "white"};

struct NomAttribut {
  std::string_view nom;
  std::uint16_t attribut;
};
constexpr std::array<NomAttribut, 8> ATTRIBUTS = {{{"bold", ATTR_GRAS},
                                                    {"dim", ATTR_PALE},
                                                    {"italic", ATTR_ITALIQUE},
                                                    {"underline", ATTR_SOULIGNE},
                                                    {"blink", ATTR_CLIGNOTANT},
                                                    {"reverse", ATTR_INVERSE},
                                                    {"hidden", ATTR_CACHE},
                                                    {"strike", ATTR_BARRE}}};

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool lire_mot_partiel(std::string_view mot, StylePartiel& p) {
  if (mot.starts_with("bg:")) {
    auto c = lire_couleur(mot.substr(3));
    if (c) p.fond = c;
    return true;
  }
  if (mot.starts_with("fg:")) mot.remove_prefix(3);
  if (auto c = lire_couleur(mot)) {
    p.avant = c;
    return true;
  }
  bool negation = false;
  // No name in ATTRIBUTS starts with "no", so the prefix can be cut before the lookup.
  if (mot.starts_with("no")) {
    negation = true;
    mot.remove_prefix(2);
  }
  for (const auto& a : ATTRIBUTS) {
    if (mot == a.nom) {
      // "nobold" sets the bit in poses and clears it in valeurs: the attribute is given, with the
      // value off, which is not the same as leaving it out.
      p.poses |= a.attribut;
      if (negation)
        p.valeurs &= static_cast<std::uint16_t>(~a.attribut);
      else
        p.valeurs |= a.attribut;
      return true;
    }
  }
  return false;
}

}  // namespace

void StylePartiel::appliquer(Style& s) const {
  if (avant) s.avant = *avant;
  if (fond) s.fond = *fond;
  // Bits outside poses keep the inherited value. With attributs 0b011, poses 0b110 and valeurs
  // 0b100, the result is 0b001 | 0b100 = 0b101.
  s.attributs = static_cast<std::uint16_t>((s.attributs & ~poses) | (valeurs & poses));
}

std::optional<Couleur> lire_couleur(std::string_view mot) {
  if (mot.empty()) return std::nullopt;
  // A colour that was read, unlike nullopt: it replaces an inherited colour with the terminal's
  // default.
  if (mot == "default") return Couleur{};
  if (mot[0] == '#') {
    mot.remove_prefix(1);
    if (mot.size() != 6 && mot.size() != 3) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : mot) {
      const int h = hex(c);
      if (h < 0) return std::nullopt;
      v = (v << 4) | static_cast<std::uint32_t>(h);
      // The short form doubles its digits: "#f60" gives 0xff6600.
      if (mot.size() == 3) v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    return Couleur::rvb(v);
  }
  if (mot.starts_with("palette:")) {
    unsigned n = 0;
    auto r = std::from_chars(mot.data() + 8, mot.data() + mot.size(), n);
    // from_chars stops at the first character that is not a digit, so the pointer must have
    // reached the end: "palette:20x", "palette:" and "palette:256" are all refused.
    if (r.ec != std::errc{} || r.ptr != mot.data() + mot.size() || n > 255) return std::nullopt;
    return Couleur::palette(static_cast<std::uint8_t>(n));
  }
  if (mot.starts_with("ansi")) {
    std::string_view nom = mot.substr(4);
    std::uint8_t base = 0;
    if (nom.starts_with("bright")) {
      base = 8;
      nom.remove_prefix(6);
    }
    for (std::size_t i = 0; i < NOMS_ANSI.size(); ++i)
      if (nom == NOMS_ANSI[i]) return Couleur::palette(static_cast<std::uint8_t>(base + i));
  }
  return std::nullopt;
}

std::vector<MorceauStyle> lire_style(std::string_view texte) {
  std::vector<MorceauStyle> morceaux;
  std::size_t i = 0;
  while (i < texte.size()) {
    while (i < texte.size() && (texte[i] == ' ' || texte[i] == '\t' || texte[i] == '\n')) ++i;
    std::size_t j = i;
    while (j < texte.size() && texte[j] != ' ' && texte[j] != '\t' && texte[j] != '\n') ++j;
    if (j == i) break;
    const std::string_view mot = texte.substr(i, j - i);
    i = j;
    if (mot.starts_with("class:")) {
      MorceauStyle m;
      std::string_view reste = mot.substr(6);
      while (!reste.empty()) {
        const std::size_t v = reste.find(',');
        const std::string_view nom = reste.substr(0, v);
        // Empty names are skipped: "class:a,,b" gives a and b, and a word left without names adds
        // no piece.
        if (!nom.empty()) m.classes.emplace_back(nom);
        reste = v == std::string_view::npos ? std::string_view{} : reste.substr(v + 1);
      }
      if (!m.classes.empty()) morceaux.push_back(std::move(m));
      continue;
    }
    StylePartiel p;
    if (!lire_mot_partiel(mot, p)) continue;
    // Inline words merge only into an inline piece just before them. "bold class:a dim" stays
    // three pieces, so the class keeps its rank between the two.
    if (!morceaux.empty() && morceaux.back().classes.empty()) {
      // Fusionne avec le partiel en ligne précédent.
      StylePartiel& q = morceaux.back().partiel;
      if (p.avant) q.avant = p.avant;
      if (p.fond) q.fond = p.fond;
      q.valeurs = static_cast<std::uint16_t>((q.valeurs & ~p.poses) | (p.valeurs & p.poses));
      q.poses |= p.poses;
    } else {
      morceaux.push_back(MorceauStyle{{}, p});
    }
  }
  return morceaux;
}

StylePartiel lire_partiel(std::string_view texte) {
  StylePartiel p;
  for (const auto& m : lire_style(texte)) {
    if (!m.classes.empty()) continue;
    if (m.partiel.avant) p.avant = m.partiel.avant;
    if (m.partiel.fond) p.fond = m.partiel.fond;
    p.valeurs = static_cast<std::uint16_t>((p.valeurs & ~m.partiel.poses) | (m.partiel.valeurs & m.partiel.poses));
    p.poses |= m.partiel.poses;
  }
  return p;
}

namespace {
void ajouter_couleur(std::string& s, Couleur c) {
  if (c.est_rvb()) {
    static constexpr char H[] = "0123456789abcdef";
    s += '#';
    // Shifts 20 down to 0 give six digits, leading zeros included.
    for (int d = 20; d >= 0; d -= 4) s += H[(c.valeur() >> d) & 0xF];
  } else if (c.est_palette()) {
    const unsigned n = c.valeur();
    if (n < 16) {
      s += "ansi";
      if (n >= 8) s += "bright";
      // 12 is written "ansibrightblue": 12 % 8 = 4 finds the name and 12 >= 8 adds the prefix.
      s += NOMS_ANSI[n % 8];
    } else {
      s += "palette:" + std::to_string(n);
    }
  }
}
}  // namespace

std::string texte_de_style(const Style& st) {
  std::string s;
  auto blanc = [&] {
    if (!s.empty()) s += ' ';
  };
  if (!st.avant.defaut()) ajouter_couleur(s, st.avant);
  if (!st.fond.defaut()) {
    blanc();
    s += "bg:";
    ajouter_couleur(s, st.fond);
  }
  for (const auto& a : ATTRIBUTS) {
    if (st.a(a.attribut)) {
      blanc();
      s += a.nom;
    }
  }
  return s;
}

}  // namespace velmora::terminal
