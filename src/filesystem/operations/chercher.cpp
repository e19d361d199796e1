#include "filesystem/operations/chercher.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "filesystem/operations/parcours.hpp"
#include "filesystem/operations/resoudre.hpp"
#include "socle/regex.hpp"
#include "socle/texte.hpp"

namespace velmora::chercher {

namespace fs = std::filesystem;

namespace {

unsigned char minuscule_ascii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Rang de fréquence approximatif d'un octet dans du texte source (plus petit : plus rare).
int frequence(unsigned char c) {
  if (c >= 0x80) return 5;
  if (c == ' ') return 100;
  if (c == '\t' || c == '\n') return 60;
  static const char* const courantes = "etaoinsrlcdhu";
  static const char* const moyennes = "pmfgbywv_(),;*=.#/0123456789";
  const unsigned char m = minuscule_ascii(c);
  if (std::strchr(courantes, m) != nullptr && m != 0) return 80 - static_cast<int>(std::strchr(courantes, m) - courantes);
  if (std::strchr(moyennes, m) != nullptr && m != 0) return 50;
  if (m >= 'a' && m <= 'z') return 30;  // k, j, x, q, z
  return 20;
}

bool est_ascii(const char* p, std::size_t n) {
  std::size_t i = 0;
#ifdef __SSE2__
  __m128i acc = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
  if (_mm_movemask_epi8(acc) != 0) return false;
#endif
  unsigned char ou = 0;
  for (; i < n; ++i) ou |= static_cast<unsigned char>(p[i]);
  return ou < 0x80;
}

// Recherche rapide d'un motif d'octets dans un tampon, avec ou sans casse ASCII : deux octets rares du
// motif sont testés ensemble à leur décalage, puis le motif entier est vérifié.
class Rapide {
 public:
  Rapide(std::string motif, bool casse_ascii) : motif_(std::move(motif)), ci_(casse_ascii) {
    const std::size_t m = motif_.size();
    std::size_t premier = 0;
    for (std::size_t i = 1; i < m; ++i)
      if (frequence(octet(i)) < frequence(octet(premier))) premier = i;
    std::size_t second = premier == 0 ? (m > 1 ? 1 : 0) : 0;
    for (std::size_t i = 0; i < m; ++i)
      if (i != premier && octet(i) != octet(premier) && frequence(octet(i)) < frequence(octet(second))) second = i;
    if (m > 1 && second == premier) second = premier == 0 ? 1 : 0;
    i1_ = std::min(premier, second);
    i2_ = std::max(premier, second);
  }

  // Première occurrence à partir de `depuis`, ou npos.
  std::size_t trouver(const char* tampon, std::size_t n, std::size_t depuis) const {
    const std::size_t m = motif_.size();
    if (m == 0 || n < m || depuis > n - m) return std::string::npos;
    const std::size_t dernier = n - m;  // dernier début possible
    std::size_t p = depuis;
#ifdef __SSE2__
    const auto variante = [&](std::size_t i, bool haute) {
      const unsigned char c = octet(i);
      if (ci_ && haute && c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
      return static_cast<char>(c);
    };
    const __m128i a1 = _mm_set1_epi8(variante(i1_, false)), b1 = _mm_set1_epi8(variante(i1_, true));
    const __m128i a2 = _mm_set1_epi8(variante(i2_, false)), b2 = _mm_set1_epi8(variante(i2_, true));
    for (; p + 15 <= dernier; p += 16) {
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tampon + p + i1_));
      const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tampon + p + i2_));
      const __m128i e1 = _mm_or_si128(_mm_cmpeq_epi8(v1, a1), _mm_cmpeq_epi8(v1, b1));
      const __m128i e2 = _mm_or_si128(_mm_cmpeq_epi8(v2, a2), _mm_cmpeq_epi8(v2, b2));
      unsigned masque = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(e1, e2)));
      while (masque != 0) {
        const std::size_t c = p + static_cast<std::size_t>(__builtin_ctz(masque));
        if (egal(tampon + c)) return c;
        masque &= masque - 1;
      }
    }
#endif
    for (; p <= dernier; ++p)
      if (egal(tampon + p)) return p;
    return std::string::npos;
  }

 private:
  unsigned char octet(std::size_t i) const { return static_cast<unsigned char>(motif_[i]); }
  bool egal(const char* p) const {
    if (!ci_) return std::memcmp(p, motif_.data(), motif_.size()) == 0;
    for (std::size_t i = 0; i < motif_.size(); ++i)
      if (minuscule_ascii(static_cast<unsigned char>(p[i])) != octet(i)) return false;
    return true;
  }

  std::string motif_;
  bool ci_;
  std::size_t i1_ = 0, i2_ = 0;
};

// Ce que cherche un appel, préparé une fois.
struct Chercheur {
  enum class Mode { regex, casse_ignoree, exact, impossible } mode = Mode::exact;
  std::optional<Regex> re;
  std::string motif;              // motif (exact) ou motif en minuscules (sans casse)
  bool motif_ascii = false;
  bool motif_i_ou_k = false;      // le motif minuscule contient « i » ou « k »
  std::optional<Rapide> rapide;
};

// Un fichier lu : ses octets (réparés au besoin pour la sortie) et la table de ses lignes.
struct Fichier {
  std::string octets;
  std::vector<std::size_t> debuts;  // début de chaque ligne
  std::vector<std::size_t> fins;    // fin de chaque ligne (sans sa fin de ligne)
  bool valide = true;

  void indexer() {
    debuts.clear();
    fins.clear();
    const char* d = octets.data();
    const char* f = d + octets.size();
    std::size_t ligne = 0;
    std::size_t i = 0;
    const std::size_t n = octets.size();
    while (i < n) {
      const auto c = static_cast<unsigned char>(d[i]);
      if ((c > 0x0D && c < 0x1C) || (c > 0x1E && c != 0xC2 && c != 0xE2) || c < 0x0A) {
        ++i;
        continue;
      }
      const std::size_t lf = parcours::longueur_fin(d + i, f);
      if (lf == 0) {
        ++i;
        continue;
      }
      debuts.push_back(ligne);
      fins.push_back(i);
      i += lf;
      ligne = i;
    }
    if (ligne < n) {
      debuts.push_back(ligne);
      fins.push_back(n);
    }
  }

  std::size_t nombre() const { return debuts.size(); }
  std::string_view ligne(std::size_t k) const { return std::string_view(octets).substr(debuts[k], fins[k] - debuts[k]); }
  std::string texte(std::size_t k) const {
    const std::string_view l = ligne(k);
    return valide ? std::string(l) : texte::reparer(l);
  }
  // Ligne qui contient l'octet `pos`.
  std::size_t ligne_de(std::size_t pos) const {
    return static_cast<std::size_t>(std::upper_bound(debuts.begin(), debuts.end(), pos) - debuts.begin()) - 1;
  }
};

struct Contexte {
  const Chercheur& chercheur;
  std::int64_t contexte;
  std::size_t plafond;  // correspondances au plus par fichier
};

Valeur correspondance(const std::string& chemin, const Fichier& f, std::size_t k, std::int64_t c) {
  Valeur ctx = Valeur::array();
  if (c >= 0) {
    const std::size_t debut = static_cast<std::int64_t>(k) >= c ? k - static_cast<std::size_t>(c) : 0;
    std::size_t fin = f.nombre() - 1;
    if (static_cast<std::uint64_t>(c) < fin - k) fin = k + static_cast<std::size_t>(c);
    for (std::size_t j = debut; j <= fin; ++j) {
      Valeur e = Valeur::object();
      e["line"] = j + 1;
      e["text"] = f.texte(j);
      ctx.push_back(std::move(e));
    }
  }
  Valeur m = Valeur::object();
  m["path"] = chemin;
  m["line"] = k + 1;
  m["context"] = std::move(ctx);
  return m;
}

bool ligne_touche(const Chercheur& ch, const Fichier& f, std::size_t k) {
  const std::string_view brute = f.ligne(k);
  std::string reparee;
  const std::string_view l = f.valide ? brute : std::string_view(reparee = texte::reparer(brute));
  switch (ch.mode) {
    case Chercheur::Mode::regex:
      return ch.re->chercher(l) == Regex::Resultat::trouve;
    case Chercheur::Mode::exact:
      return l.find(ch.motif) != std::string_view::npos;
    case Chercheur::Mode::casse_ignoree:
      if (est_ascii(l.data(), l.size())) {
        if (!ch.motif_ascii) return false;
        return ch.rapide->trouver(l.data(), l.size(), 0) != std::string::npos;
      }
      return texte::minuscules(l).find(ch.motif) != std::string::npos;
    case Chercheur::Mode::impossible:
      return false;
  }
  return false;
}

// Cherche dans un fichier ; rend ses correspondances (au plus `plafond`).
std::vector<Valeur> chercher_fichier(const Contexte& cx, const std::string& chemin) {
  std::vector<Valeur> r;
  thread_local Fichier f;
  try {
    parcours::lire_tout(chemin, f.octets);
  } catch (const fs::filesystem_error&) {
    return r;
  }
  const std::string_view nom = std::string_view(chemin).substr(chemin.rfind('/') + 1);
  if (parcours::TEXT_EXTENSIONS.count(parcours::suffixe_minuscule(nom)) == 0) {
    const std::size_t n = std::min<std::size_t>(4096, f.octets.size());
    if (std::memchr(f.octets.data(), '\0', n) != nullptr) return r;
  }
  const Chercheur& ch = cx.chercheur;
  const bool ascii = est_ascii(f.octets.data(), f.octets.size());
  f.valide = ascii || texte::utf8_valide(f.octets);

  // Chemin rapide : recherche dans tout le tampon, puis seulement les lignes touchées.
  bool rapide = false;
  if (ch.mode == Chercheur::Mode::exact) {
    if (!f.valide) {
      f.octets = texte::reparer(f.octets);
      f.valide = true;
    }
    rapide = true;
  } else if (ch.mode == Chercheur::Mode::casse_ignoree && ch.motif_ascii) {
    rapide = ascii || !ch.motif_i_ou_k ||
             (f.octets.find("\xC4\xB0") == std::string::npos && f.octets.find("\xE2\x84\xAA") == std::string::npos);
  }
  if (rapide) {
    const std::size_t premier = ch.rapide->trouver(f.octets.data(), f.octets.size(), 0);
    if (premier == std::string::npos) return r;
    f.indexer();
    std::size_t pos = premier;
    while (pos != std::string::npos && r.size() < cx.plafond) {
      const std::size_t k = f.ligne_de(pos);
      r.push_back(correspondance(chemin, f, k, cx.contexte));
      if (k + 1 >= f.nombre()) break;
      pos = ch.rapide->trouver(f.octets.data(), f.octets.size(), f.debuts[k + 1]);
    }
    return r;
  }
  f.indexer();
  for (std::size_t k = 0; k < f.nombre() && r.size() < cx.plafond; ++k)
    if (ligne_touche(ch, f, k)) r.push_back(correspondance(chemin, f, k, cx.contexte));
  return r;
}

Valeur erreur(const std::string& message) { return Valeur{{"error", message}}; }

}  // namespace

Valeur grep_paths(const ArgsChercher& args) {
  if (args.pattern.empty()) return erreur("pattern requis");
  const fs::path racine = resoudre::resolve(args.root.empty() ? "." : args.root, args.base);
  if (!parcours::existe(racine)) return erreur("racine introuvable: " + racine.native());

  Chercheur ch;
  if (args.regex) {
    std::string message;
    ch.re = Regex::compiler(args.pattern, {.insensible_casse = args.ignore_case, .limites = true}, &message);
    if (!ch.re) return erreur("regex invalide: " + message);
    ch.mode = Chercheur::Mode::regex;
  } else {
    ch.motif = args.ignore_case ? texte::minuscules(args.pattern) : args.pattern;
    ch.mode = args.ignore_case ? Chercheur::Mode::casse_ignoree : Chercheur::Mode::exact;
    // Une ligne ne contient jamais de fin de ligne : un motif qui en contient ne trouve rien.
    for (char32_t cp : texte::decoder(ch.motif))
      if (texte::est_fin_de_ligne(cp)) ch.mode = Chercheur::Mode::impossible;
    ch.motif_ascii = est_ascii(ch.motif.data(), ch.motif.size());
    ch.motif_i_ou_k = ch.motif.find_first_of("ik") != std::string::npos;
    if (ch.mode == Chercheur::Mode::exact || ch.motif_ascii) ch.rapide.emplace(ch.motif, args.ignore_case);
  }

  Valeur trouvees = Valeur::array();
  bool tronque = false;
  if (ch.mode != Chercheur::Mode::impossible) {
    const auto extensions = parcours::_parse_extensions(args.extensions);
    const std::size_t plafond = static_cast<std::size_t>(std::max<std::int64_t>(1, args.max_results));
    const Contexte cx{ch, args.context_lines, plafond};
    using Resultat = std::vector<Valeur>;
    parcours::parcourir_ordonne<Resultat>(
        racine, args.max_depth, extensions, [&](const std::string& chemin) { return chercher_fichier(cx, chemin); },
        [&](Resultat&& r) {
          for (auto& m : r) {
            trouvees.push_back(std::move(m));
            if (static_cast<std::int64_t>(trouvees.size()) >= args.max_results) {
              tronque = true;
              return false;
            }
          }
          return true;
        },
        args.fils);
  }
  Valeur r = Valeur::object();
  r["root"] = racine.native();
  r["pattern"] = args.pattern;
  r["count"] = trouvees.size();
  r["truncated"] = tronque;
  r["matches"] = std::move(trouvees);
  return r;
}

}  // namespace velmora::chercher
