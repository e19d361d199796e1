#include "filesystem/operations/chercher.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "filesystem/operations/chercher_litteral.hpp"
#include "filesystem/operations/chercher_rapide.hpp"
#include "filesystem/operations/confinement.hpp"
#include "filesystem/operations/lignes.hpp"
#include "filesystem/operations/parallele.hpp"
#include "filesystem/operations/parcours.hpp"
#include "filesystem/operations/resoudre.hpp"
#include "socle/fichiers.hpp"
#include "socle/regex.hpp"
#include "socle/texte.hpp"

namespace velmora::chercher {

namespace fs = std::filesystem;

namespace {

// Ce que cherche un appel, préparé une fois.
struct Chercheur {
  enum class Mode { regex, casse_ignoree, exact, impossible } mode = Mode::exact;
  std::optional<Regex> re;
  std::string motif;  // motif (exact) ou motif en minuscules (sans casse)
  bool motif_ascii = false;
  bool reparer_tout = false;     // le motif contient U+FFFD : chercher dans le texte réparé
  std::optional<Rapide> rapide;  // recherche rapide du motif, ou du littéral requis de l'expression
  // Séquences UTF-8 dont la présence dans un fichier annule la recherche rapide pour lui (caractères
  // non ASCII dont la casse rejoint une lettre ASCII du motif).
  std::vector<std::string> dangereuses;
};

// Texte d'une ligne : tel quel quand il est de l'UTF-8 valide, réparé sinon.
std::string texte_ligne(std::string_view l) { return texte::utf8_valide(l) ? std::string(l) : texte::reparer(l); }

// Un fichier lu : ses octets et, au besoin, la table de ses lignes.
struct Fichier {
  std::string octets;
  std::vector<std::size_t> debuts;  // début de chaque ligne
  std::vector<std::size_t> fins;    // fin de chaque ligne (sans sa fin de ligne)

  void indexer() {
    debuts.clear();
    fins.clear();
    const char* d = octets.data();
    const char* f = d + octets.size();
    const char* ligne = d;
    const char* p = d;
    while (p < f) {
      p = lignes::prochain_candidat(p, f);
      if (p >= f) break;
      const std::size_t lf = lignes::longueur_fin(p, f);
      if (lf == 0) {
        ++p;
        continue;
      }
      debuts.push_back(static_cast<std::size_t>(ligne - d));
      fins.push_back(static_cast<std::size_t>(p - d));
      p += lf;
      ligne = p;
    }
    if (ligne < f) {
      debuts.push_back(static_cast<std::size_t>(ligne - d));
      fins.push_back(octets.size());
    }
  }

  std::size_t nombre() const { return debuts.size(); }
  std::string_view ligne(std::size_t k) const {
    return std::string_view(octets).substr(debuts[k], fins[k] - debuts[k]);
  }
  // Ligne qui contient l'octet `pos`.
  std::size_t ligne_de(std::size_t pos) const {
    return static_cast<std::size_t>(std::upper_bound(debuts.begin(), debuts.end(), pos) - debuts.begin()) - 1;
  }
};

// Lignes d'un texte délimitées autour de positions qui vont en avançant, sans table des lignes, tant que
// les seules fins de ligne rencontrées sont des LF : le texte est vérifié et ses LF comptés au fil des
// demandes, jusqu'à la dernière ligne demandée. Une autre fin de ligne possible rend la lecture
// impossible (faux) : le fichier doit alors être indexé entier.
class LignesLf {
 public:
  explicit LignesLf(std::string_view t) : _t(t) {}

  // Numéro (depuis 0), début et fin de la ligne qui contient `pos`.
  bool ligne_de(std::size_t pos, std::size_t& numero, std::size_t& debut, std::size_t& fin) {
    fin = _fin_de_ligne(pos);
    if (!_verifier(fin)) return false;
    // Les LF comptés au-delà de `pos` (contexte déjà lu) sont retirés.
    numero = _lf - static_cast<std::size_t>(std::count(_t.data() + pos, _t.data() + _verifie, '\n'));
    debut = pos == 0 ? 0 : _t.rfind('\n', pos - 1) + 1;  // npos + 1 == 0
    return true;
  }
  // La ligne qui précède celle qui commence à `debut` (> 0), déjà vérifiée.
  std::string_view avant(std::size_t debut) const {
    const std::size_t fin = debut - 1;
    const std::size_t d = fin == 0 ? 0 : _t.rfind('\n', fin - 1) + 1;
    return _t.substr(d, fin - d);
  }
  // La ligne qui suit la fin de ligne à `fin` ; absente après la dernière ligne ; faux si elle ne peut
  // être lue.
  bool apres(std::size_t fin, std::optional<std::string_view>& ligne) {
    ligne.reset();
    if (fin + 1 >= _t.size()) return true;  // une fin de ligne finale n'ouvre pas de ligne vide
    const std::size_t g = _fin_de_ligne(fin + 1);
    if (!_verifier(g)) return false;
    ligne = _t.substr(fin + 1, g - fin - 1);
    return true;
  }

 private:
  std::size_t _fin_de_ligne(std::size_t pos) const {
    const std::size_t f = _t.find('\n', pos);
    return f == std::string_view::npos ? _t.size() : f;
  }
  // Vérifie et compte le texte jusqu'à `jusqua`.
  bool _verifier(std::size_t jusqua) {
    if (jusqua <= _verifie) return true;
    const auto n = lignes::DecoupeurLignes().fins_simples(_t.substr(_verifie, jusqua - _verifie));
    if (!n) return false;
    _lf += *n;
    _verifie = jusqua;
    return true;
  }

  std::string_view _t;
  std::size_t _verifie = 0;  // octets déjà vérifiés
  std::size_t _lf = 0;       // LF parmi eux
};

struct Contexte {
  const confinement::Racine& racine;
  const Chercheur& chercheur;
  std::int64_t contexte;
  std::size_t plafond;  // correspondances au plus par fichier
};

// Une correspondance : la ligne `numero` (depuis 0) et son contexte, lignes données dans l'ordre à partir
// de la ligne `premiere`.
Valeur correspondance(const std::string& chemin, std::size_t numero, std::size_t premiere,
                      const std::vector<std::string_view>& contexte) {
  Valeur ctx = Valeur::array();
  for (std::size_t j = 0; j < contexte.size(); ++j) {
    Valeur e = Valeur::object();
    e["line"] = premiere + j + 1;
    e["text"] = texte_ligne(contexte[j]);
    ctx.push_back(std::move(e));
  }
  Valeur m = Valeur::object();
  m["path"] = chemin;
  m["line"] = numero + 1;
  m["context"] = std::move(ctx);
  return m;
}

// La correspondance de la ligne `k` d'un fichier indexé, avec `c` lignes de contexte de chaque côté
// (c < 0 : aucune ligne).
Valeur correspondance(const std::string& chemin, const Fichier& f, std::size_t k, std::int64_t c,
                      std::vector<std::string_view>& contexte) {
  contexte.clear();
  std::size_t debut = k;
  if (c >= 0) {
    debut = static_cast<std::int64_t>(k) >= c ? k - static_cast<std::size_t>(c) : 0;
    std::size_t fin = f.nombre() - 1;
    if (static_cast<std::uint64_t>(c) < fin - k) fin = k + static_cast<std::size_t>(c);
    for (std::size_t j = debut; j <= fin; ++j) contexte.push_back(f.ligne(j));
  }
  return correspondance(chemin, k, debut, contexte);
}

bool ligne_touche(const Chercheur& ch, std::string_view brute) {
  std::string reparee;
  const std::string_view l = texte::utf8_valide(brute) ? brute : std::string_view(reparee = texte::reparer(brute));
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

// Chemin rapide d'un fichier à partir de la première occurrence `pos` : seules les lignes touchées et
// leur contexte sont délimitées (LignesLf). Absent quand le fichier a d'autres fins de ligne que LF.
std::optional<std::vector<Valeur>> chercher_lf(const Contexte& cx, const std::string& chemin, std::string_view t,
                                               std::size_t pos) {
  std::vector<Valeur> r;
  const Chercheur& ch = cx.chercheur;
  LignesLf lignes(t);
  std::vector<std::string_view> contexte;
  while (pos != std::string::npos && r.size() < cx.plafond) {
    std::size_t k = 0, debut = 0, fin = 0;
    if (!lignes.ligne_de(pos, k, debut, fin)) return std::nullopt;
    const std::string_view touchee = t.substr(debut, fin - debut);
    if (ch.mode != Chercheur::Mode::regex || ligne_touche(ch, touchee)) {
      contexte.clear();
      std::size_t premiere = k;
      if (cx.contexte >= 0) {
        const auto c = static_cast<std::size_t>(cx.contexte);
        for (std::size_t d = debut; premiere > 0 && k - premiere < c; --premiere) {
          contexte.push_back(lignes.avant(d));
          d = static_cast<std::size_t>(contexte.back().data() - t.data());
        }
        std::reverse(contexte.begin(), contexte.end());
        contexte.push_back(touchee);
        std::optional<std::string_view> suivante;
        for (std::size_t f = fin, n = 0; n < c; ++n) {
          if (!lignes.apres(f, suivante)) return std::nullopt;
          if (!suivante) break;
          contexte.push_back(*suivante);
          f = static_cast<std::size_t>(suivante->data() - t.data()) + suivante->size();
        }
      }
      r.push_back(correspondance(chemin, k, premiere, contexte));
    }
    if (fin + 1 >= t.size()) break;  // dernière ligne
    pos = ch.rapide->trouver(t.data(), t.size(), fin + 1);
  }
  return r;
}

// Cherche dans un fichier ; rend ses correspondances (au plus `plafond`).
std::vector<Valeur> chercher_fichier(const Contexte& cx, const std::string& chemin) {
  std::vector<Valeur> r;
  thread_local Fichier f;
  // Le tampon du fil sert d'un fichier à l'autre ; celui d'un très gros fichier est rendu aussitôt.
  struct Rendre {
    Fichier& f;
    ~Rendre() {
      if (f.octets.capacity() > (std::size_t{64} << 20)) {
        std::string().swap(f.octets);
        std::vector<std::size_t>().swap(f.debuts);
        std::vector<std::size_t>().swap(f.fins);
      }
    }
  } rendre{f};
  // Ouvert par la racine : un lien (ou un lien glissé depuis la marche) n'est suivi que vers l'espace.
  fichiers::Fd fd(cx.racine.ouvrir_entree(chemin, O_RDONLY | O_NONBLOCK));
  if (fd.fd < 0) return r;
  try {
    parcours::lire_tout(fd.fd, chemin, f.octets);
  } catch (const fs::filesystem_error&) {
    return r;
  }
  const std::string_view nom = std::string_view(chemin).substr(chemin.rfind('/') + 1);
  if (parcours::TEXT_EXTENSIONS.count(parcours::suffixe_minuscule(nom)) == 0) {
    const std::size_t n = std::min<std::size_t>(4096, f.octets.size());
    if (std::memchr(f.octets.data(), '\0', n) != nullptr) return r;
  }
  const Chercheur& ch = cx.chercheur;
  if (ch.reparer_tout && !texte::utf8_valide(f.octets)) f.octets = texte::reparer(f.octets);

  // Chemin rapide : recherche dans tout le tampon, puis seulement les lignes touchées.
  bool rapide = ch.rapide.has_value();
  for (const auto& d : ch.dangereuses) rapide = rapide && f.octets.find(d) == std::string::npos;
  std::vector<std::string_view> contexte;
  if (rapide) {
    const std::size_t premier = ch.rapide->trouver(f.octets.data(), f.octets.size(), 0);
    if (premier == std::string::npos) return r;
    if (auto lf = chercher_lf(cx, chemin, f.octets, premier)) return std::move(*lf);
    f.indexer();
    std::size_t pos = premier;
    while (pos != std::string::npos && r.size() < cx.plafond) {
      const std::size_t k = f.ligne_de(pos);
      if (ch.mode != Chercheur::Mode::regex || ligne_touche(ch, f.ligne(k)))
        r.push_back(correspondance(chemin, f, k, cx.contexte, contexte));
      if (k + 1 >= f.nombre()) break;
      pos = ch.rapide->trouver(f.octets.data(), f.octets.size(), f.debuts[k + 1]);
    }
    return r;
  }
  f.indexer();
  for (std::size_t k = 0; k < f.nombre() && r.size() < cx.plafond; ++k)
    if (ligne_touche(ch, f.ligne(k))) r.push_back(correspondance(chemin, f, k, cx.contexte, contexte));
  return r;
}

Valeur erreur(const std::string& message) { return Valeur{{"error", message}}; }

}  // namespace

Valeur grep_paths(const ArgsChercher& args) {
  if (args.pattern.empty()) return erreur("pattern requis");
  const fs::path racine = resoudre::resolve(args.root.empty() ? "." : args.root, args.base);
  const confinement::Racine limite(args.confine ? std::optional<fs::path>(fichiers::resoudre(
                                                      args.base ? *args.base : fs::current_path()))
                                                : std::nullopt);
  limite.relatif(racine);
  if (!parcours::existe(racine)) return erreur("racine introuvable: " + racine.native());

  Chercheur ch;
  if (args.regex) {
    std::string message;
    ch.re = Regex::compiler(args.pattern, {.insensible_casse = args.ignore_case, .limites = true}, &message);
    if (!ch.re) return erreur("regex invalide: " + message);
    ch.mode = Chercheur::Mode::regex;
    // Le littéral requis est cherché sans casse dès qu'une casse peut jouer (option ou (?i) en ligne).
    if (const auto l = litteral_requis(args.pattern, args.ignore_case)) {
      const bool sans_casse = args.ignore_case;
      ch.rapide.emplace(sans_casse ? texte::minuscules(*l) : *l, sans_casse);
      if (sans_casse) ch.dangereuses = sequences_dangereuses(texte::minuscules(*l), true);
    }
  } else {
    ch.motif = args.ignore_case ? texte::minuscules(args.pattern) : args.pattern;
    ch.mode = args.ignore_case ? Chercheur::Mode::casse_ignoree : Chercheur::Mode::exact;
    // Une ligne ne contient jamais de fin de ligne : un motif qui en contient ne trouve rien.
    for (char32_t cp : texte::decoder(ch.motif))
      if (texte::est_fin_de_ligne(cp)) ch.mode = Chercheur::Mode::impossible;
    ch.motif_ascii = est_ascii(ch.motif.data(), ch.motif.size());
    ch.reparer_tout = ch.mode == Chercheur::Mode::exact && ch.motif.find("\xEF\xBF\xBD") != std::string::npos;
    if (ch.mode == Chercheur::Mode::exact || (ch.mode == Chercheur::Mode::casse_ignoree && ch.motif_ascii)) {
      ch.rapide.emplace(ch.motif, args.ignore_case);
      if (args.ignore_case) ch.dangereuses = sequences_dangereuses(ch.motif, false);
    }
  }

  Valeur trouvees = Valeur::array();
  bool tronque = false;
  if (ch.mode != Chercheur::Mode::impossible) {
    const auto extensions = parcours::_parse_extensions(args.extensions);
    const std::size_t plafond = static_cast<std::size_t>(std::max<std::int64_t>(1, args.max_results));
    const Contexte cx{limite, ch, args.context_lines, plafond};
    using Resultat = std::vector<Valeur>;
    parallele::parcourir_ordonne<Resultat>(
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
        args.fils, &limite);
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
