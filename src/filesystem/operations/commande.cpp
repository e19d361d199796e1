/*
 * Runs a shell command under a time limit, in a sandbox when one is asked for or available, and
 * reduces its output to a head, a tail and error lines taken from between them. `run_command`
 * prepares the launch, registers the process group and feeds the output to an `ObservateurSortie`
 * piece by piece. Each stream repairs its text, fills its head and tail and collects candidate
 * error lines; `finir` must run on it before `composer` assembles the result. The set of running
 * groups is shared under a mutex so that another caller can kill them.
 */
#include "filesystem/operations/commande.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "socle/fichiers.hpp"
#include "socle/json.hpp"
#include "socle/processus.hpp"
#include "socle/regex.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora::operations {

namespace fs = std::filesystem;
using Json = json::Valeur;

namespace {

// The expression is allocated and not freed, so the reference remains valid even while static
// objects are being destroyed at exit.
const Regex& compiler(const char* motif, bool insensible) {
  // Motifs fixes : leur compilation ne peut pas échouer.
  return *new Regex(*Regex::compiler(motif, {.insensible_casse = insensible}));
}

// Lignes d'erreur à garder du milieu d'une longue sortie.
const Regex& re_erreur() {
  static const Regex& r = compiler("traceback|erreur|error|failed|\\bfail\\b", true);
  return r;
}

// Filtre rapide devant `_ERREUR` : une ligne ne peut lui correspondre que si l'un de ses mots
// (traceback, erreur, error, failed, fail) y figure, casse ignorée. La casse Unicode n'ajoute ici qu'une
// variante : le signe kelvin (U+212A) pour le k de traceback. L'expression reste seule juge.
bool mot_erreur_en(std::string_view s, std::size_t i) {
  auto egal = [&](std::string_view mot) {
    if (i + mot.size() > s.size()) return false;
    // Setting bit 0x20 folds case. As the words contain just lowercase letters, no byte other than
    // the two cases of a letter can compare equal.
    for (std::size_t k = 0; k < mot.size(); ++k)
      if ((static_cast<unsigned char>(s[i + k]) | 0x20) != static_cast<unsigned char>(mot[k])) return false;
    return true;
  };
  // "fail" also covers "failed". It lets "failure" through as well, which the expression then
  // rejects.
  if (egal("error") || egal("erreur") || egal("fail")) return true;
  if (!egal("tracebac")) return false;
  if (i + 8 < s.size() && (static_cast<unsigned char>(s[i + 8]) | 0x20) == 'k') return true;
  // `egal` has already ensured that `i + 8` is within the string, so `substr` cannot throw; near
  // the end it returns a shorter piece that compares unequal.
  return s.substr(i + 8, 3) == "\xE2\x84\xAA";
}

// Position du premier mot de `_ERREUR` à partir de `depuis`, ou npos. Les débuts possibles sont les
// paires « er », « tr » et « fa » (casse ignorée), cherchées seize octets à la fois quand c'est possible.
std::size_t trouver_mot_erreur(std::string_view s, std::size_t depuis) {
  std::size_t i = depuis;
#if defined(__SSE2__)
  const __m128i casse = _mm_set1_epi8(0x20);
  const __m128i e = _mm_set1_epi8('e'), t = _mm_set1_epi8('t'), f = _mm_set1_epi8('f');
  const __m128i r = _mm_set1_epi8('r'), a = _mm_set1_epi8('a');
  // `v1` is loaded one byte further than `v0`, so 17 bytes must remain for 16 starts.
  for (; i + 17 <= s.size(); i += 16) {
    const __m128i v0 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i)), casse);
    const __m128i v1 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i + 1)), casse);
    const __m128i er_tr = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(v0, e), _mm_cmpeq_epi8(v0, t)), _mm_cmpeq_epi8(v1, r));
    const __m128i fa = _mm_and_si128(_mm_cmpeq_epi8(v0, f), _mm_cmpeq_epi8(v1, a));
    unsigned masque = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(er_tr, fa)));
    while (masque) {
      const std::size_t j = i + static_cast<std::size_t>(__builtin_ctz(masque));
      if (mot_erreur_en(s, j)) return j;
      masque &= masque - 1;
    }
  }
#endif
  // Takes the starts left over by the blocks, or the whole string without SSE2. A start needs a
  // following byte, hence `i + 1`.
  for (; i + 1 < s.size(); ++i) {
    const unsigned c0 = static_cast<unsigned char>(s[i]) | 0x20, c1 = static_cast<unsigned char>(s[i + 1]) | 0x20;
    if ((((c0 == 'e' || c0 == 't') && c1 == 'r') || (c0 == 'f' && c1 == 'a')) && mot_erreur_en(s, i)) return i;
  }
  return std::string_view::npos;
}

struct Heuristique {
  const Regex* re;
  int secondes;
};

const std::vector<Heuristique>& heuristiques_delai() {
  // Order matters, because `suggerer_delai` stops at the first match: "pip install pytest" gets
  // 300 seconds from the install rule, not 180 from the test rule.
  static const std::vector<Heuristique>& h = *new std::vector<Heuristique>{
      {&compiler("\\b(?:docker|podman)\\s+build\\b", true), 600},
      {&compiler("(?:(?:python(?:\\d+(?:\\.\\d+)?)?\\s+-m\\s+)?(?:pip|pip3)\\b.*\\b(?:install|download)\\b"
                 "|\\b(?:npm|pnpm|yarn|bun)\\b.*\\b(?:install|add|ci)\\b"
                 "|\\b(?:apt-get|apt|brew)\\b.*\\binstall\\b"
                 "|\\bcargo\\b.*\\b(?:fetch|install)\\b)",
                 true),
       300},
      {&compiler("(?:\\bcargo\\s+build\\b|\\bmake\\b|\\bcmake\\s+--build\\b|\\bgo\\s+build\\b|\\bmvn\\b"
                 "|\\bgradle\\b|\\btsc\\b|\\bwebpack\\b|\\bvite\\s+build\\b|\\bnext\\s+build\\b)",
                 true),
       300},
      {&compiler("(?:\\bpytest\\b|\\bunittest\\b|\\bnpm\\s+test\\b|\\bcargo\\s+test\\b|\\bgo\\s+test\\b"
                 "|\\bvitest\\b|\\bjest\\b)",
                 true),
       180},
  };
  return h;
}

const Regex& re_python() {
  // Matches the bare word followed by a space or the end, so "python3" and "x.python" are left
  // alone, while "/usr/bin/python" does match because a slash may precede it.
  static const Regex& r = compiler("(?<![\\w.])python(?=\\s|$)", false);
  return r;
}

// --- Octets et caractères ------------------------------------------------------------------

inline bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool ascii(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    // `memcpy` reads eight bytes without any alignment requirement; the mask then tests their
    // eight high bits at once.
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(s[i]) & 0x80) return false;
  return true;
}

std::size_t caracteres(std::string_view s) {
  std::size_t n = 0;
  // Counts the bytes that start a character, which is the number of characters when the text is
  // valid UTF-8.
  for (unsigned char c : s) n += !continuation(c);
  return n;
}

// Nombre d'octets des `n` premiers caractères de `s` (tout `s` s'il en a moins).
std::size_t octets_debut(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (!continuation(static_cast<unsigned char>(s[i]))) {
      // Stops at the start of the character after the n-th, so that the continuation bytes of the
      // n-th are included. For "aéb" and n = 2 the result is 3.
      if (n == 0) return i;
      --n;
    }
    ++i;
  }
  return s.size();
}

// Position du début des `n` derniers caractères de `s` (0 s'il en a moins).
std::size_t debut_des_derniers(std::string_view s, std::size_t n) {
  // Without this exit, `--n` below would wrap around from zero and the whole string would be
  // returned.
  if (n == 0) return s.size();
  std::size_t i = s.size();
  while (i > 0) {
    --i;
    if (!continuation(static_cast<unsigned char>(s[i])) && --n == 0) return i;
  }
  return 0;
}

// Plus grande frontière de caractère <= `limite` dans `s`.
std::size_t frontiere_avant(std::string_view s, std::size_t limite) {
  if (limite >= s.size()) return s.size();
  while (limite > 0 && continuation(static_cast<unsigned char>(s[limite]))) --limite;
  return limite;
}

// Longueur attendue d'une séquence d'après son premier octet (1 pour un octet isolé invalide).
std::size_t longueur_sequence(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  // These two bytes do not occur in valid UTF-8, yet they count as starting a pair, so
  // `debut_incomplet` holds one back at the end of a piece.
  if (c == 0xC0 || c == 0xC1) return 2;
  return 1;
}

// Début d'une séquence incomplète en fin de `s` (à garder pour le morceau suivant), ou s.size().
// Couper devant un octet de tête ne change jamais le décodage de ce qui précède.
std::size_t debut_incomplet(std::string_view s) {
  const std::size_t n = s.size();
  // Three bytes back are enough, since an incomplete sequence has at most three of its four bytes.
  // For a piece ending in E2 82, the lead byte is found at k = 2, its length 3 exceeds 2, and the
  // cut falls before it.
  for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
    const auto c = static_cast<unsigned char>(s[n - k]);
    if (continuation(c)) continue;
    if (c >= 0xC0 && longueur_sequence(c) > k) return n - k;
    return n;
  }
  return n;
}

// --- Fins de ligne -------------------------------------------------------------------------
// LF, VT, FF, CR, 0x1C à 0x1E, U+0085, U+2028, U+2029.

struct Fin {
  std::size_t pos;
  std::size_t len;
};

inline bool fin_ascii(unsigned char c) { return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E); }


std::optional<Fin> premiere_fin(std::string_view s, std::size_t depuis) {
  for (std::size_t i = depuis; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Skips the bytes that cannot start a line end; C2 and E2 are the lead bytes of the three
    // non-ASCII ones.
    if (c > 0x1E && c != 0xC2 && c != 0xE2) continue;
    if (const std::size_t l = texte::fin_de_ligne_en(s, i)) return Fin{i, l};
  }
  return std::nullopt;
}

// Dernière fin de ligne qui commence dans [debut, fin).
std::optional<Fin> derniere_fin(std::string_view s, std::size_t debut, std::size_t fin) {
  for (std::size_t i = fin; i > debut;) {
    --i;
    const auto c = static_cast<unsigned char>(s[i]);
    if (fin_ascii(c)) return Fin{i, 1};
    // Going backwards, the last byte of a multi-byte line end is met first. The test on `debut`
    // ensures that its lead byte is also inside the range.
    if (c == 0x85 && i >= debut + 1 && static_cast<unsigned char>(s[i - 1]) == 0xC2) return Fin{i - 1, 2};
    if ((c == 0xA8 || c == 0xA9) && i >= debut + 2 && static_cast<unsigned char>(s[i - 1]) == 0x80 &&
        static_cast<unsigned char>(s[i - 2]) == 0xE2)
      return Fin{i - 2, 3};
  }
  return std::nullopt;
}

// The longest word sought, "traceback", has nine letters, so a word split between two pieces fits
// in the window together with the character before it.
constexpr std::size_t FENETRE = 16;              // caractères gardés entre deux morceaux d'une ligne longue
constexpr std::size_t MAX_CANDIDATS = 4000;        // lignes d'erreur candidates gardées au plus
constexpr std::size_t MAX_OCTETS_CANDIDATS = 8u << 20;
constexpr std::size_t ELAGAGE = 1u << 16;         // élague la fin au-delà de cette taille

const char* const MARQUE = "\n\u2026 [milieu omis]\n";

// `_observer(_joindre(S, E))` à partir des deux flux terminés (`e` peut être nul).
std::pair<std::string, bool> composer(const ObservateurSortie::Flux& s, const ObservateurSortie::Flux* e) {
  // Lengths are in characters, not bytes. `sep` counts the newline placed between the two streams
  // when neither is empty, and it must be included in every length computed below.
  const std::size_t ls = s.total();
  const std::size_t le = e ? e->total() : 0;
  const std::size_t sep = (ls > 0 && le > 0) ? 1 : 0;
  if (ls + sep + le <= _TETE + _QUEUE) {
    std::string t = s.tout();
    if (sep) t += '\n';
    if (e) t += e->tout();
    return {t, false};
  }
  std::string tete;
  // In the other branch `e` cannot be null: a first stream shorter than the head could not exceed
  // the combined limit by itself. As `ls` is below `_TETE` and `sep` is at most 1, the subtraction
  // does not wrap.
  if (ls >= _TETE) {
    tete = s.debut(_TETE);
  } else {
    tete = s.tout();
    if (sep) tete += '\n';
    tete += e->debut(_TETE - ls - sep);
  }
  std::string queue;
  if (le >= _QUEUE) {
    queue = e->dernier(_QUEUE);
  } else {
    // The tail ends with the whole of the second stream, preceded by as much of the first as still
    // fits.
    queue = s.dernier(_QUEUE - le - sep);
    if (sep) queue += '\n';
    if (e) queue += e->tout();
  }
  // These pointers refer to text owned by the streams, so the streams must outlive this vector.
  std::vector<const std::string*> gardees;
  auto parcourir = [&](const ObservateurSortie::Flux& f) {
    for (const std::string* l : f.candidats()) {
      if (gardees.size() >= MAX_LIGNES_ERREUR) return;
      // A line already visible in the head or the tail, even as part of a longer one, is not
      // repeated. The limit on kept lines is shared by both streams, and the first stream is
      // served first.
      if (tete.find(*l) != std::string::npos || queue.find(*l) != std::string::npos) continue;
      gardees.push_back(l);
    }
  };
  parcourir(s);
  if (e) parcourir(*e);
  std::string t = std::move(tete);
  t += MARQUE;
  if (!gardees.empty()) {
    t += '\n';
    for (std::size_t i = 0; i < gardees.size(); ++i) {
      if (i) t += '\n';
      t += *gardees[i];
    }
    t += '\n';
  }
  t += queue;
  return {t, true};
}

}  // namespace

// --- Délai ---------------------------------------------------------------------------------

int suggerer_delai(std::string_view command) {
  const std::string ligne = texte::trim(command);
  if (ligne.empty()) return _TIMEOUT_DEFAUT;
  for (const auto& h : heuristiques_delai())
    if (h.re->trouve(ligne)) return h.secondes;
  return _TIMEOUT_DEFAUT;
}

int delai_effectif(std::string_view command, const Json& timeout) {
  // Stays empty for a value of another type or for an unreadable string, in which case the default
  // applies.
  std::optional<std::int64_t> demande;
  if (timeout.is_string()) {
    demande = reglages::entier_decimal(timeout.get<std::string>());
  } else if (timeout.is_number() || timeout.is_boolean()) {
    demande = reglages::entier_souple(timeout);
  }
  std::int64_t d = std::max<std::int64_t>(1, demande.value_or(_TIMEOUT_DEFAUT));
  const int suggere = suggerer_delai(command);
  // The suggestion replaces a request that does not exceed the default, even an explicit one, if
  // it is itself above the default. A longer request is kept, and the upper limit is applied last
  // in both cases.
  if (d <= _TIMEOUT_DEFAUT && suggere > _TIMEOUT_DEFAUT) d = suggere;
  return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(d, _TIMEOUT_MAX)));
}

// --- Préparation ---------------------------------------------------------------------------

std::string _pour_shell(std::string_view ligne) {
  // The line is rewritten just when `python` is missing and `python3` exists; otherwise it is
  // returned as it is.
  if (!processus::chercher_programme("python") && processus::chercher_programme("python3"))
    return re_python().remplacer(ligne, [](std::string_view, const Regex::Correspondance&) {
      return std::string("python3");
    });
  return std::string(ligne);
}

bool _resoudre_sandbox(std::optional<bool> demande) {
  // An explicit choice wins, then the environment variable, then whether a sandbox is available. A
  // value that cannot be read as a boolean counts as unset.
  if (demande) return *demande;
  const auto valeur = reglages::env("VELMORA_SANDBOX");
  if (valeur) {
    if (const auto b = reglages::booleen(*valeur)) return *b;
  }
  return sandbox_disponible();
}

Preparation preparer_execution(std::string_view command, const fs::path& base, const OptionsExecution& o) {
  const std::string ligne = _pour_shell(texte::trim(command));
  if (ligne.empty()) throw ErreurArgument("commande vide");
  const fs::path cwd = fichiers::resoudre(base);
  // Without a sandbox the whole line stays a single argument, and `shell` tells `run_command` to
  // hand it to `/bin/sh -c`.
  if (!_resoudre_sandbox(o.sandbox))
    return Preparation{.args = {ligne}, .shell = true, .meta = "off", .cwd = cwd, .env = std::nullopt,
                       .cleanup = {}};
  const auto backend = choisir_backend(o.sandbox_backend);
  if (!backend) {
    const auto connus = backends_disponibles();
    throw ErreurIntrouvable("sandbox demandé mais aucun backend disponible (connus sur cette machine: " +
                            (connus.empty() ? std::string("aucun") : texte::joindre(connus, ", ")) + ")");
  }
  return preparer(ligne, cwd, {.network = o.sandbox_network, .backend = *backend});
}

void _nettoyer(const Preparation& prep) {
  for (const auto& chemin : prep.cleanup) {
    // With the error code overload, a file that is already gone or cannot be removed does not
    // throw, and the remaining paths are still handled.
    std::error_code ec;
    fs::remove(chemin, ec);
  }
}

// --- Sortie --------------------------------------------------------------------------------

std::string _joindre(std::optional<std::string_view> sortie, std::optional<std::string_view> erreurs) {
  std::string t(sortie.value_or(std::string_view{}));
  const std::string_view e = erreurs.value_or(std::string_view{});
  if (!e.empty()) {
    if (!t.empty()) t += '\n';
    t.append(e);
  }
  return t;
}

std::pair<std::string, bool> _observer(std::string_view sortie) {
  // A complete text passes through the same stream code as live output, so both are shortened by
  // the same rules.
  ObservateurSortie::Flux f(false);
  f.ajouter(sortie);
  f.finir();
  return composer(f, nullptr);
}

void ObservateurSortie::ajouter(int flux, std::string_view octets) {
  _flux[flux == 2 ? 1 : 0].ajouter(octets);
}

std::pair<std::string, bool> ObservateurSortie::terminer() {
  // Both streams must be closed first: held-back bytes and a last line without a line end are
  // counted at that point.
  _flux[0].finir();
  _flux[1].finir();
  return composer(_flux[0], &_flux[1]);
}

void ObservateurSortie::Flux::ajouter(std::string_view octets) {
  // `colle` and `repare` own the bytes that the view `d` may point to, so they must live until
  // `_texte` has returned.
  std::string colle;
  std::string_view d = octets;
  if (!_attente.empty()) {
    colle = _attente;
    colle.append(octets);
    d = colle;
    _attente.clear();
  }
  // The incomplete end is set aside before the text is checked and repaired. Otherwise an "é"
  // split between two reads would be treated as two invalid pieces.
  const std::size_t coupe = debut_incomplet(d);
  std::string reste(d.substr(coupe));
  d = d.substr(0, coupe);
  std::string repare;
  if (!ascii(d) && !texte::utf8_valide(d)) {
    repare = texte::reparer(d);
    d = repare;
  }
  _texte(d);
  _attente = std::move(reste);
}

void ObservateurSortie::Flux::_texte(std::string_view t) {
  // CR LF et CR seul deviennent LF (une barre de progression redessinée donne des lignes).
  std::string normalise;
  // A CR gives its LF at once, and `_cr` remembers it so that an LF right after it is dropped,
  // even in the next call: "a\r" then "\nb" gives "a\n" then "b". A pending `_cr` forces the loop
  // even when this piece contains no CR.
  if (_normaliser && !t.empty() && (_cr || std::memchr(t.data(), '\r', t.size()))) {
    normalise.reserve(t.size());
    for (char c : t) {
      if (c == '\n' && _cr) {
        _cr = false;
        continue;
      }
      _cr = (c == '\r');
      normalise += _cr ? '\n' : c;
    }
    t = normalise;
  }
  if (t.empty()) return;

  const bool a = ascii(t);
  const std::size_t n = a ? t.size() : caracteres(t);
  _total += n;
  std::size_t pris = 0;
  // The head takes the first `_TETE` characters and the tail buffer receives what follows, so that
  // the two are contiguous until the tail is trimmed.
  if (_n_tete < _TETE) {
    const std::size_t besoin = _TETE - _n_tete;
    if (n <= besoin) {
      pris = t.size();
      _n_tete += n;
    } else {
      pris = a ? besoin : octets_debut(t, besoin);
      _n_tete = _TETE;
    }
    _tete.append(t.substr(0, pris));
  }
  if (pris < t.size()) {
    _fin.append(t.substr(pris));
    // Trimming waits until the buffer exceeds 65536 bytes, which spares moving its content on each
    // piece.
    if (_fin.size() > ELAGAGE) _fin.erase(0, debut_des_derniers(_fin, _QUEUE));
  }

  // The text is split in three: the end of the line in progress, a block of complete lines
  // searched in one go, and the start of the next line, which stays open for a later call.
  const auto premiere = premiere_fin(t, 0);
  if (!premiere) {
    _continuer_ligne(t);
    return;
  }
  _continuer_ligne(t.substr(0, premiere->pos));
  _finir_ligne();
  std::size_t reste = premiere->pos + premiere->len;
  if (const auto derniere = derniere_fin(t, reste, t.size())) {
    const std::size_t bout = derniere->pos + derniere->len;
    _chercher_bloc(t.substr(reste, bout - reste));
    reste = bout;
  }
  _continuer_ligne(t.substr(reste));
}

namespace {

// Cherche une ligne d'erreur dans un morceau d'une ligne longue. `fenetre` : les derniers caractères
// déjà vus (contexte des limites de mot) ; une correspondance qui touche la fin du morceau n'est
// retenue qu'en fin de ligne (la suite pourrait la défaire : « fail » puis « ure »).
bool erreur_dans_morceau(std::string& fenetre, std::string_view morceau, bool fin_de_ligne) {
  std::string w = fenetre;
  w.append(morceau);
  // Une correspondance qui commence au premier caractère de la fenêtre a déjà été jugée.
  const std::size_t depart = fenetre.empty() ? 0 : octets_debut(w, 1);
  bool trouve = false;
  Regex::Correspondance m;
  // The quick word search spares most pieces the expression. A match reaching the end of `w` is
  // left undecided unless the line is over; it remains in the window and is examined again with
  // the next piece.
  if (trouver_mot_erreur(w, depart) != std::string_view::npos &&
      re_erreur().chercher(w, depart, &m) == Regex::Resultat::trouve)
    trouve = m.fin < w.size() || fin_de_ligne;
  // The window is taken from the joined text and not from the new piece alone, so that context
  // survives a series of very short pieces.
  fenetre = w.substr(debut_des_derniers(w, FENETRE));
  return trouve;
}

}  // namespace

void ObservateurSortie::Flux::_continuer_ligne(std::string_view p) {
  if (p.empty()) return;
  if (!_ligne_longue) {
    if (_ligne.size() + p.size() <= MAX_LIGNE) {
      _ligne.append(p);
      return;
    }
    // The line has outgrown `MAX_LIGNE` bytes: its start, cut between two characters, is kept as
    // the text to show. The rest is searched through the window and then dropped.
    const std::size_t place = frontiere_avant(p, MAX_LIGNE - _ligne.size());
    _ligne.append(p.substr(0, place));
    p = p.substr(place);
    _ligne_longue = true;
    _fenetre.clear();
    _ligne_erreur = erreur_dans_morceau(_fenetre, _ligne, false);
  }
  // Once an error has been found in a long line, its later pieces need no search.
  if (!_ligne_erreur && !p.empty()) _ligne_erreur = erreur_dans_morceau(_fenetre, p, false);
}

void ObservateurSortie::Flux::_finir_ligne() {
  if (_ligne_longue) {
    // The empty last piece settles a match that touched the end of the text so far: a long line
    // ending in "fail" is accepted here.
    if (!_ligne_erreur) _ligne_erreur = erreur_dans_morceau(_fenetre, {}, true);
    if (_ligne_erreur) _ajouter_candidat(_ligne, true);
  } else if (!_ligne.empty() && trouver_mot_erreur(_ligne, 0) != std::string_view::npos &&
             re_erreur().trouve(_ligne)) {
    _ajouter_candidat(_ligne, false);
  }
  _ligne.clear();
  _fenetre.clear();
  _ligne_longue = false;
  _ligne_erreur = false;
}

void ObservateurSortie::Flux::_chercher_bloc(std::string_view bloc) {
  // `bloc` : des lignes complètes, chacune suivie de sa fin de ligne. Seules les lignes où figure un mot
  // de `_ERREUR` passent par l'expression.
  std::size_t pos = 0;
  // Jumps from word to word, then widens to the enclosing line. In "ok\nerror x\nok\n" the word is
  // at 3, the line covers 3 to 10, and the search resumes at 11, so a line with several words
  // yields one candidate.
  while (pos < bloc.size()) {
    const std::size_t mot = trouver_mot_erreur(bloc, pos);
    if (mot == std::string_view::npos) return;
    std::size_t debut = pos;
    if (const auto f = derniere_fin(bloc, pos, mot)) debut = f->pos + f->len;
    const auto f = premiere_fin(bloc, mot);
    const std::size_t fin = f ? f->pos : bloc.size();
    const std::string_view ligne = bloc.substr(debut, fin - debut);
    if (re_erreur().trouve(ligne)) {
      if (ligne.size() > MAX_LIGNE)
        _ajouter_candidat(ligne.substr(0, frontiere_avant(ligne, MAX_LIGNE)), true);
      else
        _ajouter_candidat(ligne, false);
    }
    pos = f ? f->pos + f->len : bloc.size();
  }
}

void ObservateurSortie::Flux::_ajouter_candidat(std::string_view ligne, bool coupee) {
  if (_candidats.size() >= MAX_CANDIDATS || _octets_candidats > MAX_OCTETS_CANDIDATS) return;
  std::string t(ligne);
  if (coupee) t += "\u2026";
  // `_candidats` holds pointers to the keys of `_comptes`, so that container must not move its
  // keys when it grows. A repeated line adds a pointer but no text, which is why its bytes are
  // counted once.
  auto [it, neuf] = _comptes.try_emplace(std::move(t), 0);
  // Au-delà de 40 occurrences d'un même texte, les suivantes ne peuvent plus être gardées.
  if (it->second >= MAX_LIGNES_ERREUR) return;
  ++it->second;
  if (neuf) _octets_candidats += it->first.size();
  _candidats.push_back(&it->first);
}

void ObservateurSortie::Flux::finir() {
  // What is still held back can no longer be completed, so it is repaired as it stands. This must
  // come before the last line is closed, as it may add to that line.
  if (!_attente.empty()) {
    const std::string r = texte::reparer(_attente);
    _attente.clear();
    _texte(r);
  }
  if (_ligne_longue || !_ligne.empty()) _finir_ligne();
  _fin.erase(0, debut_des_derniers(_fin, _QUEUE));
}

std::string ObservateurSortie::Flux::debut(std::size_t n) const { return _tete.substr(0, octets_debut(_tete, n)); }

std::string ObservateurSortie::Flux::dernier(std::size_t n) const {
  // A tail buffer with fewer than `n` characters, for `n` up to `_QUEUE`, has not been trimmed, so
  // joining it to the head restores the continuous text.
  if (caracteres(_fin) >= n) return _fin.substr(debut_des_derniers(_fin, n));
  const std::string t = _tete + _fin;
  return t.substr(debut_des_derniers(t, n));
}

// --- Commandes en cours -------------------------------------------------------------------

namespace {

// Groupes des commandes lancées et pas encore finies (le meneur de chacune porte le numéro du groupe).
std::mutex _en_cours_m;
// Read and changed with `_en_cours_m` held.
std::set<pid_t> _en_cours;

}  // namespace

InscriptionCommande::~InscriptionCommande() {
  // A group that was not registered, because the launch failed for example, leaves nothing to
  // remove.
  if (_groupe <= 0) return;
  std::lock_guard v(_en_cours_m);
  _en_cours.erase(_groupe);
}

void InscriptionCommande::inscrire(pid_t groupe) {
  std::lock_guard v(_en_cours_m);
  _groupe = groupe;
  _en_cours.insert(groupe);
}

std::size_t terminer_commandes_en_cours() {
  std::set<pid_t> groupes;
  {
    // The set is copied under the lock and the signals are sent after its release, so
    // registrations do not wait for them.
    std::lock_guard v(_en_cours_m);
    groupes = _en_cours;
  }
  for (pid_t g : groupes) processus::tuer_groupe(g, SIGKILL);
  // This is the number of groups signalled, whether or not each signal succeeded.
  return groupes.size();
}

// --- Exécution -----------------------------------------------------------------------------

Json run_command(std::string_view command, const OptionsRun& o) {
  // `preparer_execution` applies the same rewriting again, without effect, since "python3" no
  // longer matches the expression.
  const std::string ligne = _pour_shell(texte::trim(command));
  if (ligne.empty()) return Json{{"error", "commande vide"}};
  const int delai = delai_effectif(ligne, o.timeout);
  const fs::path cwd = fichiers::resoudre(o.base ? *o.base : fs::path("."));

  Preparation prep;
  try {
    prep = preparer_execution(ligne, cwd,
                              {.sandbox = o.sandbox, .sandbox_network = o.sandbox_network,
                               .sandbox_backend = o.sandbox_backend});
  } catch (const ErreurArgument& e) {
    return Json{{"error", e.what()}, {"command", ligne}, {"sandbox", "unavailable"}};
  } catch (const std::system_error& e) {
    return Json{{"error", e.what()}, {"command", ligne}, {"sandbox", "unavailable"}};
  }

  // Once the preparation has succeeded, its temporary files must be removed on each way out, which
  // this helper does for launch failures.
  auto echec_lancement = [&](const std::string& message) {
    _nettoyer(prep);
    return Json{{"error", message}, {"command", ligne}, {"sandbox", prep.meta}};
  };

  processus::Options po;
  if (prep.shell)
    po.argv = {"/bin/sh", "-c", prep.args.empty() ? std::string() : prep.args.front()};
  else
    po.argv = prep.args;
  // Program arguments are C strings, so a NUL would silently cut the command short.
  for (const auto& a : po.argv)
    if (a.find('\0') != std::string::npos) return echec_lancement("commande invalide : caractère NUL");
  if (prep.cwd) po.cwd = prep.cwd->string();
  po.env = prep.env;
  po.delai = std::chrono::seconds(delai);
  // Le groupe n'est tué qu'au délai : les tâches de fond d'une commande terminée lui survivent (sous
  // bubblewrap, l'espace de processus du bac à sable les arrête avec la commande).
  po.tuer_groupe_a_la_fin = false;
  po.max_tete = 0;
  po.max_queue = 0;
  // The callbacks hold references to `inscription` and `observateur`, so both must outlive
  // `executer`. The destructor removes the group from the set on return as well as on an
  // exception.
  InscriptionCommande inscription;
  po.au_lancement = [&inscription](pid_t pid) { inscription.inscrire(pid); };
  ObservateurSortie observateur;
  po.sur_donnees = [&observateur](int flux, std::string_view octets) { observateur.ajouter(flux, octets); };

  processus::Resultat r;
  try {
    r = processus::executer(po);
  } catch (const std::system_error& e) {
    return echec_lancement(e.what());
  } catch (...) {
    // Any other exception is passed on to the caller once the files have been removed.
    _nettoyer(prep);
    throw;
  }
  if (!r.lance) return echec_lancement(r.erreur);
  if (r.delai_depasse) arreter_conteneur(prep);
  _nettoyer(prep);

  auto [sortie, tronquee] = observateur.terminer();
  // A timeout result has no `exit_code`, so `formater_run` puts no status line before it. It is
  // marked truncated even if the text collected was short.
  if (r.delai_depasse)
    return Json{{"error", "délai dépassé"}, {"command", ligne}, {"timeout", delai}, {"output", std::move(sortie)},
                {"truncated", true}, {"sandbox", prep.meta}};
  return Json{{"command", ligne},        {"cwd", cwd.string()},    {"exit_code", r.code},
              {"output", std::move(sortie)}, {"truncated", tronquee}, {"sandbox", prep.meta}};
}

// --- Texte du résultat ---------------------------------------------------------------------

std::string formater_run(const Json& resultat) {
  std::string corps = json::dumps(resultat);
  if (!resultat.is_object() || !resultat.contains("exit_code")) return corps;
  // The status comes first on a line of its own, where `exit_code_depuis` can read it without
  // parsing the JSON.
  return "exit_code: " + texte::texte_de(resultat["exit_code"]) + "\n" + corps;
}

std::optional<std::int64_t> exit_code_depuis(std::optional<std::string_view> texte_outil) {
  const std::string_view t = texte_outil.value_or(std::string_view{});
  const std::string_view ligne = t.substr(0, t.find('\n'));
  // The prefix is ten characters long. "exit_code: 2" gives 2; if the number is unreadable, the
  // JSON is not tried as a fallback.
  if (ligne.substr(0, 10) == "exit_code:") {
    return reglages::entier_decimal(texte::trim(ligne.substr(ligne.find(':') + 1)));
  }
  const auto v = json::parse(t);
  if (!v || !v->is_object() || !v->contains("exit_code")) return std::nullopt;
  const Json& code = (*v)["exit_code"];
  if (code.is_string()) return reglages::entier_decimal(code.get<std::string>());
  if (code.is_number() || code.is_boolean()) return reglages::entier_souple(code);
  return std::nullopt;
}

}  // namespace velmora::operations
