#include "filesystem/operations/chercher_fichier.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>

#include "filesystem/operations/confinement.hpp"
#include "filesystem/operations/lecture_morceaux.hpp"
#include "filesystem/operations/lignes.hpp"
#include "filesystem/operations/parcours.hpp"
#include "socle/fichiers.hpp"
#include "socle/texte.hpp"

namespace velmora::chercher {

namespace {

// Octets lus au début d'un fichier pour juger s'il est du texte.
constexpr std::size_t ECHANTILLON = 4096;

// Texte d'une ligne : tel quel quand il est de l'UTF-8 valide, réparé sinon.
std::string texte_ligne(std::string_view l) { return texte::utf8_valide(l) ? std::string(l) : texte::reparer(l); }

// Appelle `sur_fin(position, longueur)` sur chaque fin de ligne de `t` à partir de `depuis`, dans
// l'ordre, tant qu'il rend vrai.
template <class F>
void fins_de_ligne(std::string_view t, std::size_t depuis, F&& sur_fin) {
  const char* d = t.data();
  const char* f = d + t.size();
  for (const char* p = d + depuis;;) {
    p = lignes::prochain_candidat(p, f);
    if (p >= f) return;
    const std::size_t n = lignes::longueur_fin(p, f);
    if (n == 0) {
      ++p;
      continue;
    }
    if (!sur_fin(static_cast<std::size_t>(p - d), n)) return;
    p += n;
  }
}

// Table des lignes d'un texte.
struct Index {
  std::string_view t;
  std::vector<std::size_t> debuts;  // début de chaque ligne
  std::vector<std::size_t> fins;    // fin de chaque ligne (sans sa fin de ligne)

  void indexer(std::string_view texte) {
    t = texte;
    debuts.clear();
    fins.clear();
    std::size_t ligne = 0;
    fins_de_ligne(t, 0, [&](std::size_t p, std::size_t n) {
      debuts.push_back(ligne);
      fins.push_back(p);
      ligne = p + n;
      return true;
    });
    if (ligne < t.size()) {
      debuts.push_back(ligne);
      fins.push_back(t.size());
    }
  }

  std::size_t nombre() const { return debuts.size(); }
  std::string_view ligne(std::size_t k) const { return t.substr(debuts[k], fins[k] - debuts[k]); }
  // Ligne qui contient l'octet `pos`.
  std::size_t ligne_de(std::size_t pos) const {
    return static_cast<std::size_t>(std::upper_bound(debuts.begin(), debuts.end(), pos) - debuts.begin()) - 1;
  }
  // Rend la mémoire d'une table qui a grandi au-delà de `plafond` lignes.
  void rendre_si_plus_de(std::size_t plafond) {
    if (debuts.capacity() <= plafond) return;
    std::vector<std::size_t>().swap(debuts);
    std::vector<std::size_t>().swap(fins);
  }
};

// Début de la ligne qui précède celle qui commence en `d` (> 0), dans un texte dont les seules fins de
// ligne sont des LF.
std::size_t ligne_avant_lf(std::string_view t, std::size_t d) { return d >= 2 ? t.rfind('\n', d - 2) + 1 : 0; }

// Lignes d'un texte délimitées autour de positions qui vont en avançant, sans table des lignes, tant que
// les seules fins de ligne rencontrées sont des LF : le texte est vérifié et ses LF comptés au fil des
// demandes. Une autre fin de ligne possible rend la lecture impossible : le texte doit alors être indexé.
class LignesLf {
 public:
  // `finale` : le texte va jusqu'à la fin du fichier ; sinon il finit par un LF, et la ligne qui le
  // suit est encore à lire.
  LignesLf(std::string_view t, bool finale) : _t(t), _finale(finale) {}

  // Numéro (depuis 0), début et fin de la ligne qui contient `pos` ; faux si elle ne peut être lue.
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
    const std::size_t d = ligne_avant_lf(_t, debut);
    return _t.substr(d, debut - 1 - d);
  }
  enum class Apres { ligne, aucune, a_lire, illisible };
  // La ligne qui suit la fin de ligne à `fin` : `aucune` après la dernière ligne du fichier, `a_lire`
  // quand elle n'est pas encore lue.
  Apres apres(std::size_t fin, std::string_view& ligne) {
    if (fin + 1 >= _t.size()) return _finale ? Apres::aucune : Apres::a_lire;  // une fin de ligne finale n'ouvre pas de ligne vide
    const std::size_t g = _fin_de_ligne(fin + 1);
    if (!_verifier(g)) return Apres::illisible;
    ligne = _t.substr(fin + 1, g - fin - 1);
    return Apres::ligne;
  }
  // Nombre de LF de tout le texte ; absent s'il a d'autres fins de ligne.
  std::optional<std::size_t> compter() {
    if (!_verifier(_t.size())) return std::nullopt;
    return _lf;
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
  bool _finale;
  std::size_t _verifie = 0;  // octets déjà vérifiés
  std::size_t _lf = 0;       // LF parmi eux
};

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

// Une fenêtre du fichier : des lignes entières (la dernière sans fin de ligne seulement en fin de
// fichier), dont les premières ne sont gardées que pour le contexte.
struct Fenetre {
  std::string_view t;
  std::size_t depart = 0;    // début de la première ligne à examiner
  std::size_t premiere = 0;  // numéro (depuis 0) dans le fichier de la première ligne de `t`
  bool finale = false;       // `t` va jusqu'à la fin du fichier
};

// Ce qui suit l'examen d'une fenêtre.
struct Suite {
  enum class Etat { continuer, plafond, pas_lf } etat = Etat::continuer;
  std::size_t reprise = 0;  // début de la première ligne qui reste à examiner
  std::size_t lignes = 0;   // lignes de la fenêtre avant `reprise`
  std::size_t garde = 0;    // début des lignes à garder pour le contexte de ce qui reste
  std::size_t gardees = 0;  // nombre de ces lignes
};

// Examen des fenêtres d'un fichier, dans l'ordre.
class Examen {
 public:
  Examen(const Contexte& cx, const std::string& chemin, std::vector<Valeur>& r, Index& index)
      : _cx(cx),
        _ch(cx.chercheur),
        _chemin(chemin),
        _r(r),
        _index(index),
        _c(cx.contexte > 0 ? static_cast<std::size_t>(cx.contexte) : 0) {}

  // Examine les lignes de la fenêtre à partir de `depart`. La recherche rapide vaut pour elles quand
  // aucune séquence dangereuse n'y paraît ; une correspondance dont le contexte suivant n'est pas encore
  // lu est laissée à la fenêtre suivante, qui reprend à sa ligne.
  Suite examiner(const Fenetre& f) {
    bool rapide = _ch.rapide.has_value();
    const std::string_view lignes = f.t.substr(f.depart);
    for (const auto& d : _ch.dangereuses) rapide = rapide && lignes.find(d) == std::string_view::npos;
    if (rapide) {
      const std::size_t avant = _r.size();
      const Suite s = _lf(f);
      if (s.etat != Suite::Etat::pas_lf) return s;
      _r.resize(avant);
    }
    return _indexee(f, rapide);
  }

 private:
  bool _plein() const { return _r.size() >= _cx.plafond; }
  static Suite plafond() { return Suite{.etat = Suite::Etat::plafond}; }

  // Chemin rapide sans table des lignes : seules les lignes touchées et leur contexte sont délimitées.
  Suite _lf(const Fenetre& f) {
    const std::string_view t = f.t;
    LignesLf lignes(t, f.finale);
    std::size_t pos = _ch.rapide->trouver(t.data(), t.size(), f.depart);
    while (pos != std::string::npos) {
      if (_plein()) return plafond();
      std::size_t k = 0, debut = 0, fin = 0;
      if (!lignes.ligne_de(pos, k, debut, fin)) return Suite{.etat = Suite::Etat::pas_lf};
      const std::string_view touchee = t.substr(debut, fin - debut);
      if (_ch.mode != Chercheur::Mode::regex || ligne_touche(_ch, touchee)) {
        _contexte.clear();
        std::size_t premiere = k;
        if (_cx.contexte >= 0) {
          for (std::size_t d = debut; premiere > 0 && k - premiere < _c; --premiere) {
            _contexte.push_back(lignes.avant(d));
            d = static_cast<std::size_t>(_contexte.back().data() - t.data());
          }
          std::reverse(_contexte.begin(), _contexte.end());
          _contexte.push_back(touchee);
          std::string_view suivante;
          for (std::size_t g = fin, n = 0; n < _c; ++n) {
            const auto a = lignes.apres(g, suivante);
            if (a == LignesLf::Apres::illisible) return Suite{.etat = Suite::Etat::pas_lf};
            if (a == LignesLf::Apres::a_lire) return _suite_lf(t, debut, k);
            if (a == LignesLf::Apres::aucune) break;
            _contexte.push_back(suivante);
            g = static_cast<std::size_t>(suivante.data() - t.data()) + suivante.size();
          }
        }
        _r.push_back(correspondance(_chemin, f.premiere + k, f.premiere + premiere, _contexte));
      }
      if (fin + 1 >= t.size()) break;  // dernière ligne
      pos = _ch.rapide->trouver(t.data(), t.size(), fin + 1);
    }
    if (_plein()) return plafond();
    if (f.finale) return Suite{};
    const auto n = lignes.compter();
    if (!n) return Suite{.etat = Suite::Etat::pas_lf};
    return _suite_lf(t, t.size(), *n);
  }

  // Reprise à la ligne qui commence en `reprise`, précédée de `lignes` lignes, dans un texte à LF.
  Suite _suite_lf(std::string_view t, std::size_t reprise, std::size_t lignes) const {
    Suite s{.reprise = reprise, .lignes = lignes, .garde = reprise, .gardees = std::min(_c, lignes)};
    for (std::size_t i = 0; i < s.gardees; ++i) s.garde = ligne_avant_lf(t, s.garde);
    return s;
  }

  // Reprise à la ligne `k` de la table (sa taille : après la dernière).
  Suite _suite_indexee(std::size_t k) const {
    Suite s{.reprise = k < _index.nombre() ? _index.debuts[k] : _index.t.size(), .lignes = k};
    s.gardees = std::min(_c, k);
    s.garde = s.gardees == 0 ? s.reprise : _index.debuts[k - s.gardees];
    return s;
  }

  // La correspondance de la ligne `k` de la table, avec son contexte.
  void _ajouter(const Fenetre& f, std::size_t k) {
    _contexte.clear();
    std::size_t debut = k;
    if (_cx.contexte >= 0) {
      debut = k >= _c ? k - _c : 0;
      const std::size_t fin = std::min(_index.nombre() - 1, k + _c);
      for (std::size_t j = debut; j <= fin; ++j) _contexte.push_back(_index.ligne(j));
    }
    _r.push_back(correspondance(_chemin, f.premiere + k, f.premiere + debut, _contexte));
  }

  // Examen sur la table des lignes de la fenêtre : par la recherche rapide, ou ligne à ligne.
  Suite _indexee(const Fenetre& f, bool rapide) {
    _index.indexer(f.t);
    const std::size_t nombre = _index.nombre();
    // Le contexte suivant de la ligne `k` n'est pas encore lu.
    const auto a_lire = [&](std::size_t k) { return !f.finale && k + _c >= nombre; };
    if (rapide) {
      std::size_t pos = _ch.rapide->trouver(f.t.data(), f.t.size(), f.depart);
      while (pos != std::string::npos && !_plein()) {
        const std::size_t k = _index.ligne_de(pos);
        if (_ch.mode != Chercheur::Mode::regex || ligne_touche(_ch, _index.ligne(k))) {
          if (a_lire(k)) return _suite_indexee(k);
          _ajouter(f, k);
        }
        if (k + 1 >= nombre) break;
        pos = _ch.rapide->trouver(f.t.data(), f.t.size(), _index.debuts[k + 1]);
      }
    } else {
      const std::size_t premiere = f.depart < f.t.size() ? _index.ligne_de(f.depart) : nombre;
      for (std::size_t k = premiere; k < nombre && !_plein(); ++k) {
        if (!ligne_touche(_ch, _index.ligne(k))) continue;
        if (a_lire(k)) return _suite_indexee(k);
        _ajouter(f, k);
      }
    }
    if (_plein()) return plafond();
    return _suite_indexee(nombre);
  }

  const Contexte& _cx;
  const Chercheur& _ch;
  const std::string& _chemin;
  std::vector<Valeur>& _r;
  Index& _index;
  std::size_t _c;  // lignes de contexte de chaque côté
  std::vector<std::string_view> _contexte;
};

// Fin de la dernière ligne complète qui commence à `depart` ou après : juste après sa fin de ligne ;
// `depart` quand il n'y en a pas. Un CR final ne compte pas (un LF peut le suivre dans le morceau
// suivant), ni, sans `multi`, une fin de ligne de plusieurs octets.
std::size_t coupe(std::string_view d, std::size_t depart, bool multi) {
  if (const void* lf = ::memrchr(d.data() + depart, '\n', d.size() - depart))
    return static_cast<std::size_t>(static_cast<const char*>(lf) - d.data()) + 1;
  std::size_t r = depart;
  fins_de_ligne(d, depart, [&](std::size_t p, std::size_t n) {
    if (d[p] == '\r' && p + 1 == d.size()) return false;
    if (n == 1 || multi) r = p + n;
    return true;
  });
  return r;
}

}  // namespace

std::vector<Valeur> chercher_fichier(const Contexte& cx, const std::string& chemin) {
  std::vector<Valeur> r;
  const std::size_t morceau = cx.morceau == 0 ? lecture::MORCEAU : cx.morceau;
  // Le tampon et la table du fil servent d'un fichier à l'autre ; ceux qu'une très longue ligne a fait
  // grandir sont rendus aussitôt.
  thread_local lecture::LectureMorceaux lu;
  thread_local Index index;
  struct Rendre {
    std::size_t morceau;
    ~Rendre() {
      lu.rendre_si_plus_de(4 * morceau + ECHANTILLON);
      index.rendre_si_plus_de(morceau / 4 + 1024);
    }
  } rendre{morceau};
  // Ouvert par la racine : un lien (ou un lien glissé depuis la marche) n'est suivi que vers l'espace.
  fichiers::Fd fd(cx.racine.ouvrir_entree(chemin, O_RDONLY | O_NONBLOCK));
  if (fd.fd < 0) return r;
  const Chercheur& ch = cx.chercheur;
  try {
    lu.commencer(fd.fd, morceau);
    lu.lire_jusqua(ECHANTILLON);
    const std::string_view nom = std::string_view(chemin).substr(chemin.rfind('/') + 1);
    if (parcours::TEXT_EXTENSIONS.count(parcours::suffixe_minuscule(nom)) == 0 &&
        std::memchr(lu.donnees(), '\0', std::min(ECHANTILLON, lu.taille())) != nullptr)
      return r;

    Examen examen(cx, chemin, r, index);
    std::size_t depart = 0;    // début, dans les octets gardés, de la première ligne à examiner
    std::size_t premiere = 0;  // numéro de la première ligne gardée
    for (;;) {
      const bool finale = lu.fin();
      std::size_t m = finale ? lu.taille() : coupe(lu.vue(), depart, ch.coupe_multi);
      bool avance = false;
      if (m > depart) {
        // Des lignes entières : leur réparation est celle qu'elles auraient dans tout le fichier réparé.
        if (ch.reparer_tout) {
          const std::string_view brut = lu.vue().substr(depart, m - depart);
          if (!texte::utf8_valide(brut)) {
            const std::string repare = texte::reparer(brut);
            lu.remplacer(depart, m, repare);
            m = depart + repare.size();
          }
        }
        const Suite s = examen.examiner({lu.vue().substr(0, m), depart, premiere, finale});
        if (finale || s.etat == Suite::Etat::plafond) break;
        avance = s.reprise > depart;
        lu.laisser(s.garde);
        depart = s.reprise - s.garde;
        premiere += s.lignes - s.gardees;
      } else if (finale) {
        break;
      }
      // Sans avancée (ligne plus longue que ce qui est gardé, contexte pas encore lu), la lecture
      // double ce qui est gardé : chaque octet n'est examiné qu'un nombre borné de fois.
      lu.lire(avance ? 0 : lu.taille());
    }
  } catch (const std::system_error&) {
    return {};
  }
  return r;
}

}  // namespace velmora::chercher
