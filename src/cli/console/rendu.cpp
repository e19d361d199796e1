#include "cli/console/rendu.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <sys/ioctl.h>
#include <unistd.h>
#include <utf8proc.h>

#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora::console {

std::vector<std::string> Rangees::chaines() const {
  std::vector<std::string> r;
  r.reserve(size());
  for (std::string_view l : *this) r.emplace_back(l);
  return r;
}

namespace {

constexpr std::string_view ETIQUETTE = " Velmora ";
constexpr std::string_view SIGNATURE = "C'est fait.";
constexpr std::string_view SILENCE = "(silence — rien à dire)";
constexpr std::size_t npos = std::string_view::npos;

// --- UTF-8 ------------------------------------------------------------------

// Lit le point de code qui commence à l'octet `i` ; rend sa longueur en octets. Un octet qui ne
// commence aucune séquence valide donne U+FFFD sur un octet.
std::size_t lire_cp(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t n = 0;
  char32_t v = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    v = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    v = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    v = b0 & 0x07;
  } else {
    cp = 0xFFFD;
    return 1;
  }
  if (i + n > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    v = (v << 6) | (b & 0x3F);
  }
  cp = v;
  return n;
}

// Nombre de points de code d'un texte UTF-8 valide.
std::size_t nb_cp(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool blanc_a(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    len = 1;
    return b == ' ' || (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x1F);
  }
  char32_t cp = 0;
  len = lire_cp(s, i, cp);
  return texte::est_blanc(cp);
}

// Saute les blancs Unicode à partir de `i`.
std::size_t sauter_blancs(std::string_view s, std::size_t i) {
  std::size_t len = 0;
  while (i < s.size() && blanc_a(s, i, len)) i += len;
  return i;
}

// Début du point de code qui finit juste avant l'octet `fin`.
std::size_t cp_precedent(std::string_view s, std::size_t fin) {
  std::size_t i = fin - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && fin - i < 4) --i;
  return i;
}

std::string_view trim_vue(std::string_view s) {
  std::size_t d = sauter_blancs(s, 0);
  std::size_t f = s.size();
  while (f > d) {
    std::size_t i = cp_precedent(s, f);
    std::size_t len = 0;
    if (!blanc_a(s, i, len) || i + len != f) break;
    f = i;
  }
  return s.substr(d, f - d);
}

// Un chiffre décimal Unicode (\d).
bool chiffre_a(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    len = 1;
    return b >= '0' && b <= '9';
  }
  char32_t cp = 0;
  len = lire_cp(s, i, cp);
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ND;
}

// Ligne venue du modèle rendue sûre pour le terminal : caractères de contrôle (sauf la tabulation)
// rendus visibles, UTF-8 invalide remplacé. Rend la ligne elle-même quand elle est déjà sûre.
std::string_view rendre_sure(std::string_view brut, std::string& tampon) {
  bool sure = true;
  for (std::size_t i = 0; i < brut.size();) {
    const auto c = static_cast<unsigned char>(brut[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (c != '\t') {
        sure = false;
        break;
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = lire_cp(brut, i, cp);
    // Séquence invalide ou trop longue (surrogats, au-delà de U+10FFFF), ou contrôle C1.
    if (cp == 0xFFFD || (cp >= 0x80 && cp < 0xA0) || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF ||
        (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) {
      if (cp != 0xFFFD || n != 3) {
        sure = false;
        break;
      }
    }
    i += n;
  }
  if (sure) return brut;
  tampon = texte::assainir(brut);
  return tampon;
}

// --- Rendu ------------------------------------------------------------------

// Ce qui est calculé une fois par réponse : l'état des couleurs, la largeur et les barres peintes.
// Les rangées sont construites en place ; la largeur visible de chaque contenu est comptée en le
// construisant (points de code hors séquences de style).
class Rendeur {
 public:
  Rendeur(int inner, bool couleurs) : _inner(inner), _coul(couleurs) {
    peindre_dans(_barre_g, _coul, "  │", {Colors::ACCENT});
    peindre_dans(_barre_d, _coul, "│", {Colors::ACCENT});
  }

  // Peint `texte` et rend sa largeur visible.
  std::size_t peindre(std::string& sortie, std::string_view texte,
                      std::initializer_list<std::string_view> styles) const {
    peindre_dans(sortie, _coul, texte, styles);
    return nb_cp(texte);
  }

  // Début d'une rangée du corps (barre gauche et marge), écrit à la fin de `r`.
  void ouvrir_dans(std::string& r) const {
    r += _barre_g;
    r += ' ';
  }
  // Fin d'une rangée dont le contenu a `vis` colonnes : remplissage et barre droite.
  void fermer_dans(std::string& r, std::size_t vis) const {
    const std::size_t plein = static_cast<std::size_t>(std::max(0, _inner - 1));
    r.append(vis < plein ? plein - vis : 0, ' ');
    r += _barre_d;
  }
  // Les mêmes, la rangée construite en place à la suite de `sortie` : `ouvrir` rend le tampon où
  // écrire le contenu, `fermer` termine la rangée.
  std::string& ouvrir(Rangees& sortie) const {
    std::string& r = sortie.tampon();
    ouvrir_dans(r);
    return r;
  }
  void fermer(Rangees& sortie, std::size_t vis) const {
    fermer_dans(sortie.tampon(), vis);
    sortie.clore();
  }

  // Une rangée du corps autour d'un contenu déjà peint.
  std::string cadre(std::string_view contenu) const {
    std::string r;
    ouvrir_dans(r);
    r.append(contenu);
    fermer_dans(r, _visible(contenu));
    return r;
  }

  // Plie `texte` (sans tabulation) à `w` points de code ; morceaux ajoutés à `morceaux`.
  static void plier(std::string_view texte, std::size_t w, std::vector<std::string_view>& morceaux) {
    morceaux.clear();
    if (texte.empty()) {
      morceaux.push_back(texte);
      return;
    }
    auto est_espace = [](unsigned char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    std::size_t debut = 0;     // début du morceau en cours
    std::size_t longueur = 0;  // sa longueur en points de code
    std::size_t i = 0;
    while (i < texte.size()) {
      const bool esp = est_espace(static_cast<unsigned char>(texte[i]));
      std::size_t j = i;
      std::size_t n = 0;
      while (j < texte.size() && est_espace(static_cast<unsigned char>(texte[j])) == esp) {
        n += (static_cast<unsigned char>(texte[j]) & 0xC0) != 0x80;
        ++j;
      }
      if (longueur + n <= w) {
        longueur += n;
      } else {
        if (longueur > 0) morceaux.push_back(texte.substr(debut, i - debut));
        debut = i;
        longueur = 0;
        if (n <= w) {
          longueur = n;
        } else {
          morceaux.push_back(texte.substr(i, j - i));
          debut = j;
        }
      }
      i = j;
    }
    if (longueur > 0) morceaux.push_back(texte.substr(debut));
  }

  // Styles en ligne de `ligne`, ajoutés à `sortie` ; rend la largeur visible ajoutée.
  std::size_t en_ligne(std::string& sortie, std::string_view ligne, std::string_view base,
                       std::string_view extra) const {
    // Chaque recherche « première occurrence à partir de s » est gardée : les départs ne font que
    // croître, donc un résultat encore en avant (ou une absence) vaut pour un départ plus loin.
    struct Memo {
      std::size_t depart = npos;
      std::size_t trouve = npos;
    };
    auto suivant = [&ligne](Memo& m, std::size_t s, std::string_view motif) {
      if (m.depart != npos && m.depart <= s && (m.trouve == npos || m.trouve >= s)) return m.trouve;
      m.depart = s;
      m.trouve = ligne.find(motif, s);
      return m.trouve;
    };
    Memo m_gras, m_tick, m_crochet, m_paren, m_etoile, m_lf;
    const std::size_t n = ligne.size();
    std::size_t vis = 0;
    std::size_t p = 0;
    while (p < n) {
      const char c = ligne[p];
      if (c == '*' && p + 1 < n && ligne[p + 1] == '*') {
        const std::size_t q = suivant(m_gras, p + 2, "**");
        if (q != npos) {
          vis += peindre(sortie, ligne.substr(p + 2, q - p - 2), {base, Colors::BOLD});
          p = q + 2;
          continue;
        }
      }
      if (c == '`') {
        const std::size_t q = suivant(m_tick, p + 1, "`");
        if (q != npos) {
          vis += peindre(sortie, ligne.substr(p + 1, q - p - 1), {Colors::CODE});
          p = q + 1;
          continue;
        }
      }
      if (c == '[') {
        const std::size_t q = suivant(m_crochet, p + 1, "]");
        if (q != npos && q + 1 < n && ligne[q + 1] == '(') {
          const std::size_t r = suivant(m_paren, q + 2, ")");
          if (r != npos) {
            vis += peindre(sortie, ligne.substr(p + 1, q - p - 1), {Colors::ACCENT});
            p = r + 1;
            continue;
          }
        }
      }
      if (c == '*') {
        const std::size_t q = suivant(m_etoile, p + 1, "*");
        if (q != npos && q > p + 1) {
          const std::size_t lf = suivant(m_lf, p, "\n");
          if (lf == npos || lf > q) {
            vis += peindre(sortie, ligne.substr(p + 1, q - p - 1), {base, Colors::ITALIC});
            p = q + 1;
            continue;
          }
        }
      }
      std::size_t e = p + 1;
      while (e < n && ligne[e] != '*' && ligne[e] != '`' && ligne[e] != '[') ++e;
      if (extra.empty()) {
        vis += peindre(sortie, ligne.substr(p, e - p), {base});
      } else {
        vis += peindre(sortie, ligne.substr(p, e - p), {base, extra});
      }
      p = e;
    }
    return vis;
  }

  void code(std::string_view ligne, Rangees& sortie) const {
    const std::size_t w = static_cast<std::size_t>(std::max(8, _inner - 3));
    plier(ligne, w, _morceaux);
    const std::size_t zone = static_cast<std::size_t>(std::max(0, _inner - 3));
    for (std::string_view m : _morceaux) {
      const std::size_t lm = nb_cp(m);
      _contenu.assign(" ▌ ");
      _contenu.append(m);
      _contenu.append(lm < zone ? zone - lm : 0, ' ');
      std::string& r = sortie.tampon();
      r += _barre_g;
      peindre_dans(r, _coul, _contenu, {Colors::CODE, Colors::BG_CODE});
      r += _barre_d;
      sortie.clore();
    }
  }

  void liste(std::string_view indent, std::string_view marque, std::string_view contenu,
             Rangees& sortie) const {
    std::string puce;
    if (marque == "-" || marque == "*") {
      puce = "▸ ";
    } else {
      puce.assign(marque);
      puce += ' ';
    }
    const std::size_t retrait = nb_cp(indent) + nb_cp(puce);
    const int w = std::max(8, _inner - 1 - static_cast<int>(retrait));
    plier(contenu, static_cast<std::size_t>(w), _morceaux);
    bool premier = true;
    for (std::string_view m : _morceaux) {
      std::string& r = ouvrir(sortie);
      if (premier) {
        r.append(indent);
        peindre(r, puce, {Colors::ACCENT, Colors::BOLD});
        premier = false;
      } else {
        r.append(retrait, ' ');
      }
      const std::size_t vis = retrait + en_ligne(r, m, Colors::INK, {});
      fermer(sortie, vis);
    }
  }

  // Rend `corps` à la suite de `sortie` ; les blocs de code sont indexés dans `sortie`.
  void corps(std::string_view corps, Rangees& sortie, std::vector<BlocCode>& blocs) const;

 private:
  int _inner;
  bool _coul;
  std::string _barre_g;
  std::string _barre_d;
  mutable std::vector<std::string_view> _morceaux;
  mutable std::string _contenu;
};

// Titre : un à six « # » en tête, au moins un blanc, puis le texte.
bool titre(std::string_view ligne, int& niveau, std::string_view& texte) {
  std::size_t n = 0;
  while (n < ligne.size() && ligne[n] == '#') ++n;
  std::size_t len = 0;
  if (n < 1 || n > 6 || n >= ligne.size() || !blanc_a(ligne, n, len)) return false;
  niveau = static_cast<int>(n);
  texte = ligne.substr(sauter_blancs(ligne, n));
  return true;
}

// Règle : trois copies ou plus d'un même caractère parmi « - * _ », seulement des blancs autour.
bool regle(std::string_view ligne) {
  std::string_view t = trim_vue(ligne);
  if (t.size() < 3 || (t[0] != '-' && t[0] != '*' && t[0] != '_')) return false;
  return std::all_of(t.begin(), t.end(), [&](char c) { return c == t[0]; });
}

// Citation : « > », un blanc facultatif, puis le texte.
bool citation(std::string_view ligne, std::string_view& texte) {
  if (ligne.empty() || ligne[0] != '>') return false;
  std::size_t i = 1;
  std::size_t len = 0;
  if (i < ligne.size() && blanc_a(ligne, i, len)) i += len;
  texte = ligne.substr(i);
  return true;
}

// Élément de liste : retrait, marque (« - », « * » ou chiffres suivis de « . » ou « ) »), au moins
// un blanc, puis le texte.
bool element(std::string_view ligne, std::string_view& indent, std::string_view& marque,
             std::string_view& texte) {
  const std::size_t d = sauter_blancs(ligne, 0);
  if (d >= ligne.size()) return false;
  std::size_t i = d;
  if (ligne[i] == '-' || ligne[i] == '*') {
    ++i;
  } else {
    std::size_t len = 0;
    while (i < ligne.size() && chiffre_a(ligne, i, len)) i += len;
    if (i == d || i >= ligne.size() || (ligne[i] != '.' && ligne[i] != ')')) return false;
    ++i;
  }
  std::size_t len = 0;
  if (i >= ligne.size() || !blanc_a(ligne, i, len)) return false;
  indent = ligne.substr(0, d);
  marque = ligne.substr(d, i - d);
  texte = ligne.substr(sauter_blancs(ligne, i));
  return true;
}

// `brut`, chaque tabulation remplacée par quatre espaces, dans `r` (son contenu remplacé).
void remplacer_tabulations(std::string_view brut, std::string& r) {
  r.clear();
  for (char c : brut) {
    if (c == '\t') {
      r.append("    ");
    } else {
      r += c;
    }
  }
}

std::string joindre_lignes(const std::vector<std::string_view>& v) {
  std::string r;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) r += '\n';
    r.append(v[i]);
  }
  return r;
}

void Rendeur::corps(std::string_view corps, Rangees& sortie, std::vector<BlocCode>& blocs) const {
  bool en_code = false;
  std::size_t debut = 0;
  std::vector<std::string_view> tampon;
  std::string sur;
  std::string tabs;
  const std::string vide = cadre("");
  std::string trait;
  for (int k = 0, n = std::max(8, _inner / 2); k < n; ++k) trait += "─";

  // Place prévue, pour construire les rangées sans recopier le tampon en chemin. D'abord pour le début
  // du texte, d'après ses « \n » : chaque ligne donne au moins une rangée, qui fait au moins la taille
  // d'une rangée vide (plus ses styles quand les couleurs sont actives), plus son propre texte ; moitié
  // plus de rangées pour le pliage. Une fois ce début rendu, la place de tout le texte est prévue
  // d'après ce qu'il a donné (rangées, octets et blocs par octet lu, avec une marge) : le tampon est
  // agrandi une seule fois, à sa taille finale à peu de chose près, au lieu de doubler à répétition
  // (chaque fois tout recopier, et réserver jusqu'au double de la place utile).
  constexpr std::size_t ECHANTILLON = 64 * 1024;
  const std::size_t rangees_avant = sortie.size(), octets_avant = sortie.tampon().size(), blocs_avant = blocs.size();
  {
    const std::string_view debut_texte = corps.substr(0, ECHANTILLON);
    const auto sauts = static_cast<std::size_t>(std::count(debut_texte.begin(), debut_texte.end(), '\n'));
    const std::size_t rangees = sauts + sauts / 2 + 2;
    sortie.reserve(rangees_avant + rangees,
                   octets_avant + rangees * (vide.size() + (_coul ? 96 : 0)) + debut_texte.size());
  }
  bool place_prevue = corps.size() <= ECHANTILLON;

  // Les lignes sont lues au fil du rendu, sans liste intermédiaire : le texte n'est parcouru
  // qu'une fois, tant qu'il est encore dans le cache.
  for (std::size_t position = 0; position < corps.size();) {
    if (!place_prevue && position >= ECHANTILLON) {
      place_prevue = true;
      const double echelle = 1.03 * static_cast<double>(corps.size()) / static_cast<double>(position);
      auto prevoir = [echelle](std::size_t fait) { return static_cast<std::size_t>(static_cast<double>(fait) * echelle); };
      sortie.reserve(rangees_avant + prevoir(sortie.size() - rangees_avant) + 16,
                     octets_avant + prevoir(sortie.tampon().size() - octets_avant) + 4096);
      blocs.reserve(blocs_avant + prevoir(blocs.size() - blocs_avant) + 4);
    }
    const std::string_view brut = texte::ligne_suivante(corps, position);
    std::string_view ligne = rendre_sure(brut, sur);
    if (ligne.find('\t') != npos) {
      remplacer_tabulations(ligne, tabs);
      ligne = tabs;
    }
    const auto [est_fence, langage] = _fence(ligne);
    if (est_fence) {
      if (en_code) {
        if (!tampon.empty()) blocs.push_back({debut, sortie.size() - 1, joindre_lignes(tampon)});
        tampon.clear();
        en_code = false;
      } else {
        debut = sortie.size();
        tampon.clear();
        std::string& r = ouvrir(sortie);
        std::size_t vis = 0;
        if (!langage.empty()) {
          vis += peindre(r, langage, {Colors::MUTE, Colors::ITALIC});
          vis += peindre(r, "  ·  ", {Colors::MUTE});
        }
        vis += peindre(r, "copier", {Colors::ACCENT, Colors::BOLD});
        fermer(sortie, vis);
        en_code = true;
      }
      continue;
    }
    if (en_code) {
      tampon.push_back(brut);
      code(ligne, sortie);
      continue;
    }
    const std::string_view nu = trim_vue(ligne);
    if (nu.empty()) {
      sortie.push_back(vide);
      continue;
    }
    int niveau = 0;
    std::string_view t, indent, marque;
    if (titre(ligne, niveau, t)) {
      std::string& r = ouvrir(sortie);
      const std::size_t vis = niveau <= 2 ? en_ligne(r, t, Colors::ACCENT, Colors::BOLD)
                                          : en_ligne(r, t, Colors::INK, Colors::ITALIC);
      fermer(sortie, vis);
    } else if (regle(ligne)) {
      std::string& r = ouvrir(sortie);
      const std::size_t vis = peindre(r, trait, {Colors::MUTE});
      fermer(sortie, vis);
    } else if (citation(ligne, t)) {
      std::string& r = ouvrir(sortie);
      std::size_t vis = peindre(r, "│ ", {Colors::ACCENT});
      vis += en_ligne(r, t, Colors::MUTE, Colors::ITALIC);
      fermer(sortie, vis);
    } else if (element(ligne, indent, marque, t)) {
      liste(indent, marque, t, sortie);
    } else {
      plier(nu, static_cast<std::size_t>(std::max(8, _inner - 1)), _morceaux);
      for (std::string_view m : _morceaux) {
        std::string& r = ouvrir(sortie);
        const std::size_t vis = en_ligne(r, m, Colors::INK, {});
        fermer(sortie, vis);
      }
    }
  }
  if (en_code && !tampon.empty()) blocs.push_back({debut, sortie.size() - 1, joindre_lignes(tampon)});
}

// Toute la ligne, blancs retirés, est-elle la signature (décorations Markdown autour permises) ?
bool est_signature(std::string_view ligne) {
  auto deco = [](std::string_view s, std::size_t i, std::size_t& len) {
    const char c = s[i];
    if (c == '*' || c == '_' || c == '`') {
      len = 1;
      return true;
    }
    return blanc_a(s, i, len);
  };
  std::size_t i = 0;
  std::size_t len = 0;
  while (i < ligne.size() && deco(ligne, i, len)) i += len;
  constexpr std::string_view mots = "C'est fait";
  if (ligne.substr(i, mots.size()) != mots) return false;
  i += mots.size();
  if (i < ligne.size() && ligne[i] == '.') ++i;
  while (i < ligne.size() && deco(ligne, i, len)) i += len;
  return i == ligne.size();
}

}  // namespace

// --- Cadre ------------------------------------------------------------------

int _largeur_interne() {
  long colonnes = 0;
  if (const char* v = std::getenv("COLUMNS")) {
    if (auto n = reglages::entier_decimal(v); n && *n > 0) colonnes = static_cast<long>(std::min<std::int64_t>(*n, 1000000));
  }
  if (colonnes <= 0) {
    struct winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
      colonnes = ws.ws_col;
    } else {
      colonnes = 100;
    }
  }
  return static_cast<int>(std::max<long>(40, std::min<long>(colonnes - 4, 88)));
}

std::size_t _visible(std::string_view texte) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < texte.size()) {
    if (const std::size_t j = fin_sgr(texte, i); j != i) {
      i = j;
      continue;
    }
    n += (static_cast<unsigned char>(texte[i]) & 0xC0) != 0x80;
    ++i;
  }
  return n;
}

std::string _haut(int inner) {
  const bool coul = colors_enabled();
  std::string r;
  peindre_dans(r, coul, "  ┌", {Colors::ACCENT, Colors::BOLD});
  peindre_dans(r, coul, ETIQUETTE, {Colors::ACCENT, Colors::BOLD});
  std::string tirets;
  const int n = std::max(0, inner - static_cast<int>(nb_cp(ETIQUETTE)));
  for (int k = 0; k < n; ++k) tirets += "─";
  tirets += "┐";
  peindre_dans(r, coul, tirets, {Colors::ACCENT});
  return r;
}

std::string _bas(int inner) {
  std::string t = "  └";
  for (int k = 0; k < inner; ++k) t += "─";
  t += "┘";
  return paint(t, Colors::ACCENT);
}

std::string _cadre(std::string_view contenu, int inner) {
  return Rendeur(inner, colors_enabled()).cadre(contenu);
}

std::string _signature_alignee(std::string_view texte, int inner) {
  const std::string peint = paint(texte, Colors::ACCENT, Colors::ITALIC);
  const long vis = static_cast<long>(_visible(peint));
  const long rempli = std::max<long>(0, inner + 4 - vis);
  return std::string(static_cast<std::size_t>(rempli), ' ') + peint;
}

// --- Blocs de code et listes --------------------------------------------------

std::pair<bool, std::string> _fence(std::string_view ligne) {
  const std::string_view t = trim_vue(ligne);
  if (t.substr(0, 3) != "```") return {false, {}};
  return {true, std::string(trim_vue(t.substr(3)))};
}

std::vector<std::string> _cadre_code(std::string_view ligne, int inner) {
  Rangees r;
  Rendeur(inner, colors_enabled()).code(ligne, r);
  return r.chaines();
}

std::vector<std::string> _liste(std::string_view indent, std::string_view marque,
                                std::string_view contenu, int inner) {
  Rangees r;
  Rendeur(inner, colors_enabled()).liste(indent, marque, contenu, r);
  return r.chaines();
}

// --- Styles en ligne et pliage ------------------------------------------------

std::string _inline(std::string_view ligne, std::string_view base, std::string_view extra) {
  std::string r;
  Rendeur(40, colors_enabled()).en_ligne(r, ligne, base, extra);
  return r;
}

std::vector<std::string> _plier(std::string_view texte, int largeur) {
  // Tabulations : jusqu'à la prochaine colonne multiple de 8 (colonnes remises à zéro après un
  // saut de ligne ou un retour chariot).
  std::string etendu;
  std::string_view t = texte;
  if (texte.find('\t') != npos) {
    std::size_t col = 0;
    for (char c : texte) {
      if (c == '\t') {
        const std::size_t n = 8 - col % 8;
        etendu.append(n, ' ');
        col += n;
      } else {
        etendu += c;
        if (c == '\n' || c == '\r') {
          col = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
          ++col;
        }
      }
    }
    t = etendu;
  }
  std::vector<std::string_view> morceaux;
  Rendeur::plier(t, static_cast<std::size_t>(std::max(8, largeur)), morceaux);
  return {morceaux.begin(), morceaux.end()};
}

// --- Boîte ----------------------------------------------------------------------

namespace {

// Sépare le corps et la signature finale sans recopier le texte : `corps` est une vue dans `texte`,
// ou dans `copie` quand les fins de ligne « \r\n » ont dû être ramenées à « \n ». Rend vrai quand
// la dernière ligne est la signature.
bool separer(std::string_view texte, std::string& copie, std::string_view& corps) {
  // Seule la fin du texte est examinée : lignes vides finales retirées, puis la dernière ligne.
  std::string_view t = texte;
  if (texte.find("\r\n") != npos) {
    copie = texte::remplacer_tout(texte, "\r\n", "\n");
    t = copie;
  }
  std::size_t fin = t.size();
  std::size_t debut_derniere = 0;
  while (true) {
    const std::size_t nl = fin == 0 ? npos : t.rfind('\n', fin - 1);
    debut_derniere = nl == npos ? 0 : nl + 1;
    if (!trim_vue(t.substr(debut_derniere, fin - debut_derniere)).empty()) break;
    if (nl == npos) {
      corps = {};
      return false;
    }
    fin = nl;
  }
  if (est_signature(trim_vue(t.substr(debut_derniere, fin - debut_derniere)))) {
    corps = t.substr(0, debut_derniere > 0 ? debut_derniere - 1 : 0);
    return true;
  }
  corps = t.substr(0, fin);
  return false;
}

}  // namespace

std::pair<std::string, std::string> _separer_signature(std::string_view texte) {
  std::string copie;
  std::string_view corps;
  const bool signe = separer(texte, copie, corps);
  return {std::string(corps), signe ? std::string(SIGNATURE) : std::string()};
}

RenduReponse _rendre_corps(std::string_view corps, int inner) {
  RenduReponse res;
  Rendeur(inner, colors_enabled()).corps(corps, res.lignes, res.blocs);
  return res;
}

RenduReponse rendre_reponse(std::string_view texte) {
  std::string copie;
  std::string_view corps;
  std::string signature(separer(texte, copie, corps) ? SIGNATURE : std::string_view());
  const int inner = _largeur_interne();
  const Rendeur r(inner, colors_enabled());
  RenduReponse res;
  res.lignes.push_back(_haut(inner));
  if (texte::est_blanc_seul(corps)) {
    std::string contenu;
    if (!signature.empty()) {
      r.peindre(contenu, signature, {Colors::ACCENT, Colors::ITALIC});
      signature.clear();
    } else {
      r.peindre(contenu, SILENCE, {Colors::MUTE, Colors::ITALIC});
    }
    res.lignes.push_back(r.cadre(contenu));
  } else {
    // Les rangées suivent la bordure du haut : les indices des blocs sont déjà décalés d'une rangée.
    r.corps(corps, res.lignes, res.blocs);
  }
  res.lignes.push_back(_bas(inner));
  if (!signature.empty()) res.lignes.push_back(_signature_alignee(signature, inner));
  return res;
}

std::vector<std::string> lignes_reponse(std::string_view texte) {
  return rendre_reponse(texte).lignes.chaines();
}

}  // namespace velmora::console
