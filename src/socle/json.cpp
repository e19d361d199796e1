/*
 * Turns JSON values into text and text back into values. A single templated writer walks a value
 * recursively and sends the pieces to a destination that either builds a string or merely counts,
 * so measuring a text and producing it follow the same formatting rules. The full readers scan the
 * nesting depth before any tree is built, while two narrower readers extract the top-level members
 * or one string literal without building the whole tree. The element memory looks up known
 * elements under its lock, writes the new ones outside it, merges them into a table sorted by
 * identity, then emits views over shared buffers. Those views stay valid only while the caller
 * holds the matching shared texts.
 */
#include "socle/json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "socle/texte.hpp"

namespace velmora::json {

namespace {

using T = Valeur::value_t;

// Imbrication maximale acceptée à la lecture : au-delà, l'écriture récursive risquerait la pile.
constexpr std::size_t PROFONDEUR_MAX = 1000;

const char HEX[] = "0123456789abcdef";

// Destination qui construit le texte.
struct Ecriture {
  // Held by reference and only appended to, so whatever the caller already put in the string is
  // kept.
  std::string& sortie;
  void ascii(const char* p, std::size_t n) { sortie.append(p, n); }
  void ascii(char c) { sortie.push_back(c); }
  // Octets UTF-8 valides formant `points` caractères.
  void brut(const char* p, std::size_t n, std::size_t /*points*/) { sortie.append(p, n); }
  void blancs(std::size_t n) { sortie.append(n, ' '); }
};

// Destination qui compte seulement : les octets avec `OCTETS`, sinon les caractères.
template <bool OCTETS>
struct Comptage {
  std::size_t total = 0;
  void ascii(const char*, std::size_t n) { total += n; }
  void ascii(char) { ++total; }
  // The writer supplies both measures of a raw portion; the template flag picks one at compile
  // time. A two-byte character such as é adds 2 with OCTETS and 1 without.
  void brut(const char*, std::size_t n, std::size_t points) { total += OCTETS ? n : points; }
  void blancs(std::size_t n) { total += n; }
};

// Masque des octets de `m` qui demandent un traitement (bit haut de chacun) : < 0x20, « " », « \ », >= 0x80, et
// DEL quand tout doit être ASCII imprimable.
// Le plus bas des bits posés désigne exactement le premier octet à traiter (les retenues ne faussent que
// les octets suivants).
inline std::uint64_t masque_special(std::uint64_t m, bool ensure_ascii) {
  constexpr std::uint64_t un = 0x0101010101010101ULL;
  constexpr std::uint64_t haut = 0x8080808080808080ULL;
  // Subtracting 0x20 sets the high bit of a byte below 0x20, but also of one at 0xA0 or above; the
  // `& ~m` drops the latter, which are reported through `m` itself at the end.
  const std::uint64_t controle = (m - un * 0x20) & ~m;
  // The XOR turns a matching byte into zero, and zero minus one is what raises the high bit. The
  // backslash and DEL tests below use the same trick.
  const std::uint64_t g = m ^ (un * '"');
  const std::uint64_t guillemet = (g - un) & ~g;
  const std::uint64_t b = m ^ (un * '\\');
  const std::uint64_t barre = (b - un) & ~b;
  std::uint64_t del = 0;
  if (ensure_ascii) {
    const std::uint64_t d = m ^ (un * 0x7F);
    del = (d - un) & ~d;
  }
  // ORing `m` in flags the bytes from 0x80 up, whose high bit is already set. A zero result means
  // the eight bytes can be copied untouched.
  return (controle | guillemet | barre | del | m) & haut;
}

template <class S>
void echapper_u(S& s, unsigned v) {
  const char t[6] = {'\\', 'u', HEX[(v >> 12) & 0xF], HEX[(v >> 8) & 0xF], HEX[(v >> 4) & 0xF], HEX[v & 0xF]};
  s.ascii(t, 6);
}

template <class S>
void chaine(S& s, std::string_view texte, bool ensure_ascii) {
  s.ascii('"');
  const char* p = texte.data();
  const std::size_t n = texte.size();
  // Bytes from `debut` to `i` are accepted but not yet sent; they leave in one block when
  // something must be replaced or the text ends.
  std::size_t debut = 0, i = 0, suites = 0;  // `suites` : octets de continuation de la portion courante
  auto vider = [&](std::size_t jusqua) {
    // The number of characters is the number of bytes minus the continuation bytes: "aé" is 3
    // bytes with 1 continuation, hence 2 characters.
    if (jusqua > debut) s.brut(p + debut, jusqua - debut, jusqua - debut - suites);
    suites = 0;
  };
  while (i < n) {
    // The last bytes, fewer than eight, skip this block and are examined one at a time, so nothing
    // is read past the end.
    if (i + 8 <= n) {
      std::uint64_t m;
      // memcpy allows a read at any alignment; casting the pointer instead would be undefined
      // behaviour.
      std::memcpy(&m, p + i, 8);
      const std::uint64_t masque = masque_special(m, ensure_ascii);
      if (!masque) {
        i += 8;
        continue;
      }
      // Saut direct au premier octet signalé.
      if constexpr (std::endian::native == std::endian::little) i += static_cast<std::size_t>(std::countr_zero(masque)) >> 3;
    }
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x7F + (ensure_ascii ? 0 : 1)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t j = i;
      // `texte` is also the parameter here, but a name before `::` is looked up without
      // considering variables, so the namespace is still found. The loop relies on lire_point
      // moving `j` forward even for an invalid sequence, since `i` resumes from it.
      const char32_t cp = texte::lire_point(texte, j);
      if (cp != texte::point_invalide && !ensure_ascii) {
        // A valid character joins the pending portion; its bytes after the first are recorded so
        // that the character count stays right.
        suites += j - i - 1;
        i = j;
        continue;
      }
      vider(i);
      if (ensure_ascii) {
        const char32_t v = cp == texte::point_invalide ? 0xFFFD : cp;
        if (v >= 0x10000) {
          // Above U+FFFF, the 20 bits left after subtracting 0x10000 are split in two. U+1F600
          // gives w = 0xF600, hence 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
          const char32_t w = v - 0x10000;
          echapper_u(s, 0xD800 + (w >> 10));
          echapper_u(s, 0xDC00 + (w & 0x3FF));
        } else {
          echapper_u(s, v);
        }
      } else {
        // U+FFFD is three bytes but one character, and both figures are passed so that either way
        // of counting matches the written text.
        s.brut("\xEF\xBF\xBD", 3, 1);
      }
      i = j;
      // The next portion starts after the replaced bytes; otherwise they would be sent again by
      // the next flush.
      debut = i;
      continue;
    }
    // The pending portion must go out before the escape, or the output would be out of order.
    vider(i);
    switch (c) {
      case '"':
        s.ascii("\\\"", 2);
        break;
      case '\\':
        s.ascii("\\\\", 2);
        break;
      case '\n':
        s.ascii("\\n", 2);
        break;
      case '\r':
        s.ascii("\\r", 2);
        break;
      case '\t':
        s.ascii("\\t", 2);
        break;
      case '\b':
        s.ascii("\\b", 2);
        break;
      case '\f':
        s.ascii("\\f", 2);
        break;
      default:
        echapper_u(s, c);
    }
    ++i;
    debut = i;
  }
  vider(n);
  s.ascii('"');
}

template <class S>
void nombre_flottant(S& s, double d) {
  // Standard JSON has no such numbers; they are written as bare words, without quotes, and the
  // reading functions here refuse them.
  if (std::isnan(d)) {
    s.ascii("NaN", 3);
  } else if (std::isinf(d)) {
    if (d < 0) {
      s.ascii("-Infinity", 9);
    } else {
      s.ascii("Infinity", 8);
    }
  } else {
    const std::string t = texte::flottant(d);
    s.ascii(t.data(), t.size());
  }
}

template <class S>
struct Ecrivain {
  S& s;
  const Options& o;

  void nouvelle_ligne(int niveau) {
    s.ascii('\n');
    // Called only when `indent` is at least 0: a negative value converted to size_t would ask for
    // a gigantic run of spaces. An indent of 0 gives line breaks with no spaces.
    s.blancs(static_cast<std::size_t>(o.indent) * static_cast<std::size_t>(niveau));
  }

  // Recurses through tableau and objet, so stack use follows the nesting of the value.
  // PROFONDEUR_MAX bounds what parse and lire return, not a value assembled in memory.
  void valeur(const Valeur& v, int niveau) {
    switch (v.type()) {
      case T::null:
      case T::discarded:
        s.ascii("null", 4);
        return;
      case T::boolean:
        if (v.get<bool>()) {
          s.ascii("true", 4);
        } else {
          s.ascii("false", 5);
        }
        return;
      case T::number_integer: {
        // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out
        // of room and its error code needs no check.
        char t[24];
        const auto r = std::to_chars(t, t + sizeof t, *v.get_ptr<const std::int64_t*>());
        s.ascii(t, static_cast<std::size_t>(r.ptr - t));
        return;
      }
      case T::number_unsigned: {
        char t[24];
        const auto r = std::to_chars(t, t + sizeof t, *v.get_ptr<const std::uint64_t*>());
        s.ascii(t, static_cast<std::size_t>(r.ptr - t));
        return;
      }
      case T::number_float:
        nombre_flottant(s, *v.get_ptr<const double*>());
        return;
      case T::string:
        chaine(s, *v.get_ptr<const std::string*>(), o.ensure_ascii);
        return;
      case T::array:
        tableau(v, niveau);
        return;
      case T::object:
        objet(v, niveau);
        return;
      case T::binary: {
        // Pas de forme JSON : la liste des octets.
        Valeur liste = Valeur::array();
        // Each byte becomes an unsigned number, so the bytes 1 and 255 are written [1, 255]. Any
        // binary subtype is lost.
        for (auto b : v.get_binary()) liste.push_back(b);
        tableau(liste, niveau);
        return;
      }
    }
  }

  void separateur(bool premier, int niveau) {
    // In the indented form the line break goes before every element, the first included, and the
    // comma stays at the end of the previous line, with no trailing space.
    if (o.indent >= 0) {
      if (!premier) s.ascii(',');
      nouvelle_ligne(niveau);
    } else if (!premier) {
      s.ascii(", ", 2);
    }
  }

  void tableau(const Valeur& v, int niveau) {
    const auto* a = v.get_ptr<const Valeur::array_t*>();
    if (a->empty()) {
      s.ascii("[]", 2);
      return;
    }
    s.ascii('[');
    bool premier = true;
    for (const auto& e : *a) {
      separateur(premier, niveau + 1);
      premier = false;
      valeur(e, niveau + 1);
    }
    // The closing bracket returns to the level of the container, one less than its elements. Empty
    // arrays left earlier and stay on one line.
    if (o.indent >= 0) nouvelle_ligne(niveau);
    s.ascii(']');
  }

  void membre(const std::string& cle, const Valeur& e, bool premier, int niveau) {
    separateur(premier, niveau + 1);
    chaine(s, cle, o.ensure_ascii);
    s.ascii(": ", 2);
    valeur(e, niveau + 1);
  }

  void objet(const Valeur& v, int niveau) {
    const auto* m = v.get_ptr<const Valeur::object_t*>();
    if (m->empty()) {
      s.ascii("{}", 2);
      return;
    }
    s.ascii('{');
    if (o.sort_keys) {
      // L'ordre des octets UTF-8 est celui des points de code.
      std::vector<const Valeur::object_t::value_type*> tries;
      // Only pointers to the members are sorted: the values are not copied and the object keeps
      // its own order.
      tries.reserve(m->size());
      for (const auto& paire : *m) tries.push_back(&paire);
      std::sort(tries.begin(), tries.end(), [](auto* a, auto* b) { return a->first < b->first; });
      bool premier = true;
      for (const auto* paire : tries) {
        membre(paire->first, paire->second, premier, niveau);
        premier = false;
      }
    } else {
      bool premier = true;
      for (const auto& paire : *m) {
        membre(paire.first, paire.second, premier, niveau);
        premier = false;
      }
    }
    if (o.indent >= 0) nouvelle_ligne(niveau);
    s.ascii('}');
  }
};

// Profondeur d'imbrication des crochets et accolades hors chaînes ; s'arrête au-delà de `limite`.
bool imbrication_raisonnable(std::string_view t, std::size_t limite) {
  // Bracket kinds are not matched against each other: this only bounds the depth, and the real
  // parser judges the form. With a limit of 1000, a thousand opening brackets pass and the next
  // one is refused.
  std::size_t profondeur = 0;
  bool dans_chaine = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (dans_chaine) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string and brackets after it
        // are not counted by mistake.
        ++i;
      } else if (c == '"') {
        dans_chaine = false;
      }
    } else if (c == '"') {
      dans_chaine = true;
    } else if (c == '[' || c == '{') {
      // The test on `profondeur` in the next branch keeps a stray closing bracket from wrapping
      // the unsigned counter around to a huge value.
      if (++profondeur > limite) return false;
    } else if ((c == ']' || c == '}') && profondeur > 0) {
      --profondeur;
    }
  }
  return true;
}

// Retire le préfixe technique « [json.exception.parse_error.101] » des messages de la bibliothèque.
std::string message_lisible(const char* brut) {
  std::string m = brut;
  if (!m.empty() && m[0] == '[') {
    const std::size_t p = m.find("] ");
    if (p != std::string::npos) m.erase(0, p + 2);
  }
  return m;
}

}  // namespace

void dumps_dans(std::string& sortie, const Valeur& v, const Options& o) {
  Ecriture e{sortie};
  Ecrivain<Ecriture>{e, o}.valeur(v, 0);
}

MemoireElements::MemoireElements(Options o, std::uint64_t appels_gardes) : _o(o), _appels_gardes(appels_gardes) {}

void MemoireElements::ecrire(const Valeur& tableau, std::span<const std::uint64_t> identites,
                             std::vector<std::string_view>& vues, std::vector<Texte>& textes) {
  const auto* elements = tableau.get_ptr<const Valeur::array_t*>();
  // La forme indentée d'un élément dépend de sa profondeur : seule la forme sur une ligne est gardée.
  if (!elements || identites.size() != elements->size() || _o.indent >= 0) {
    auto t = std::make_shared<std::string>();
    dumps_dans(*t, tableau, _o);
    // The view points at the string owned by the shared pointer, which does not move when the
    // pointer itself is moved into `textes`.
    vues.emplace_back(*t);
    textes.push_back(std::move(t));
    return;
  }
  // Où lire chaque élément ; `tampon` nul : élément à écrire. Les tampons désignés sont retenus dans
  // `textes` avant que le verrou ne soit rendu.
  struct Lieu {
    const std::string* tampon = nullptr;
    std::size_t debut = 0, fin = 0;
  };
  const std::size_t n = elements->size();
  std::vector<Lieu> lieux(n);
  std::size_t manquants = 0;
  std::uint64_t appel;
  {
    std::lock_guard verrou(_verrou);
    // Numbers this call. Other threads may raise `_appels` before this call finishes, so the local
    // copy is what marks the elements it used.
    appel = ++_appels;
    std::size_t suivant = 0;  // les identités d'une liste se suivent le plus souvent
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t j = suivant;
      if (j >= _places.size() || _places[j].identite != identites[i]) {
        // When the guess fails, a binary search takes over; it depends on `_places` staying sorted
        // by identity.
        const auto it = std::lower_bound(_places.begin(), _places.end(), identites[i],
                                         [](const Place& p, std::uint64_t id) { return p.identite < id; });
        j = static_cast<std::size_t>(it - _places.begin());
        if (it == _places.end() || it->identite != identites[i]) {
          ++manquants;
          continue;
        }
      }
      Place& p = _places[j];
      // Renews the element's lease, which the purge further down compares with the call counter.
      p.dernier_appel = appel;
      // Neighbouring elements usually share a buffer, so comparing with the last one retained
      // avoids most repeats. A buffer may still appear twice, which only adds a reference.
      if (textes.empty() || textes.back().get() != p.tampon.get()) textes.push_back(p.tampon);
      lieux[i] = {p.tampon.get(), p.debut, p.fin};
      suivant = j + 1;
    }
  }
  // Les éléments nouveaux s'écrivent hors du verrou, à la suite dans un même tampon, séparés comme dans
  // le tableau.
  if (manquants > 0) {
    auto tampon = std::make_shared<std::string>();
    // Sa place est comptée d'abord : un très gros élément (un résultat d'outil de dizaines de Mo) ne fait
    // jamais agrandir, donc recopier, le tampon en cours d'écriture.
    Comptage<true> place;
    for (std::size_t i = 0; i < n; ++i) {
      if (lieux[i].tampon) continue;
      Ecrivain<Comptage<true>>{place, _o}.valeur((*elements)[i], 0);
      place.ascii(", ", 2);
    }
    tampon->reserve(place.total);
    std::vector<Place> nouvelles;
    nouvelles.reserve(manquants);
    for (std::size_t i = 0; i < n; ++i) {
      if (lieux[i].tampon) continue;
      const std::size_t debut = tampon->size();
      dumps_dans(*tampon, (*elements)[i], _o);
      // Offsets are recorded rather than addresses, so they hold whatever happens to the string's
      // storage while it is being filled.
      lieux[i] = {tampon.get(), debut, tampon->size()};
      nouvelles.push_back({identites[i], appel, tampon, debut, tampon->size()});
      // The separator follows each element but belongs to no place, which leaves exactly two bytes
      // between neighbours; the final assembly relies on that gap.
      tampon->append(", ");
    }
    textes.push_back(tampon);
    std::sort(nouvelles.begin(), nouvelles.end(), [](const Place& a, const Place& b) { return a.identite < b.identite; });
    std::lock_guard verrou(_verrou);
    // The table may have changed since the first lock was released, so its size is read again and
    // no index from the lookup is reused.
    const auto milieu = static_cast<std::ptrdiff_t>(_places.size());
    _places.insert(_places.end(), std::make_move_iterator(nouvelles.begin()), std::make_move_iterator(nouvelles.end()));
    const auto par_identite = [](const Place& a, const Place& b) { return a.identite < b.identite; };
    // The merge is stable, so for equal identities the entry already in the table comes first and
    // is the one std::unique keeps. This call still reads its own copy, retained in `textes`. An
    // identity repeated within the array is reduced to one entry the same way.
    std::inplace_merge(_places.begin(), _places.begin() + milieu, _places.end(), par_identite);
    // Une identité écrite en même temps par un autre fil n'est gardée qu'une fois.
    _places.erase(std::unique(_places.begin(), _places.end(),
                              [](const Place& a, const Place& b) { return a.identite == b.identite; }),
                  _places.end());
  }
  {
    std::lock_guard verrou(_verrou);
    // With 8 calls kept, an element last used by call 3 survives call 10 (3 + 8 > 10) and is
    // dropped at call 11. Dropping it never invalidates views already handed out, since `textes`
    // shares ownership of the buffer.
    std::erase_if(_places, [&](const Place& p) { return p.dernier_appel + _appels_gardes <= _appels; });
  }
  // Les éléments qui se suivent dans un même tampon partent d'un seul morceau.
  vues.emplace_back("[");
  for (std::size_t i = 0; i < n;) {
    const Lieu& l = lieux[i];
    std::size_t fin = l.fin;
    // Extends the piece while the next element starts right after the separator in the same
    // buffer: ranges 0 to 5 and 7 to 9 leave as the single piece 0 to 9, the ", " between them
    // included.
    for (++i; i < n && lieux[i].tampon == l.tampon && lieux[i].debut == fin + 2; ++i) fin = lieux[i].fin;
    vues.emplace_back(l.tampon->data() + l.debut, fin - l.debut);
    // The brackets and separators are string literals, which live for the whole program and need
    // no owner in `textes`.
    if (i < n) vues.emplace_back(", ");
  }
  vues.emplace_back("]");
}

std::string dumps(const Valeur& v, const Options& o) {
  std::string sortie;
  dumps_dans(sortie, v, o);
  return sortie;
}

std::size_t taille_dumps(const Valeur& v, const Options& o) {
  Comptage<false> c;
  Ecrivain<Comptage<false>>{c, o}.valeur(v, 0);
  return c.total;
}

std::optional<Valeur> parse(std::string_view texte, std::string* erreur) {
  // Comes before the parse so that a value too deep for the recursive writer is never built.
  if (!imbrication_raisonnable(texte, PROFONDEUR_MAX)) {
    if (erreur) *erreur = "imbrication trop profonde (plus de " + std::to_string(PROFONDEUR_MAX) + " niveaux)";
    return std::nullopt;
  }
  try {
    return Valeur::parse(texte.begin(), texte.end());
  } catch (const std::exception& e) {
    if (erreur) *erreur = message_lisible(e.what());
    return std::nullopt;
  }
}

std::optional<Valeur> lire(std::string_view texte, Refus* refus) {
  if (!imbrication_raisonnable(texte, PROFONDEUR_MAX)) {
    // La vérification de la forme ne construit rien et ne s'appelle pas elle-même : sûre à toute
    // profondeur.
    if (refus) *refus = Valeur::accept(texte.begin(), texte.end()) ? Refus::trop_profond : Refus::illisible;
    return std::nullopt;
  }
  // The last argument turns exceptions off: a syntax error yields a discarded value, tested just
  // below, instead of a throw.
  Valeur v = Valeur::parse(texte.begin(), texte.end(), nullptr, false);
  if (v.is_discarded()) {
    if (refus) *refus = Refus::illisible;
    return std::nullopt;
  }
  return v;
}

namespace {

// Lecteur d'événements qui ne garde que les membres de premier niveau d'un objet.
class PremierNiveau {
 public:
  Valeur membres = Valeur::object();
  // Set only when the outermost value is an object; premier_niveau rejects the result otherwise.
  bool objet = false;

  bool null() { return simple(nullptr); }
  bool boolean(bool b) { return simple(b); }
  bool number_integer(Valeur::number_integer_t n) { return simple(n); }
  bool number_unsigned(Valeur::number_unsigned_t n) { return simple(n); }
  bool number_float(Valeur::number_float_t n, const std::string&) { return simple(n); }
  // The parser hands over its string by mutable reference, so its content can be moved out rather
  // than copied.
  bool string(std::string& s) { return simple(std::move(s)); }
  bool binary(Valeur::binary_t&) { return simple(nullptr); }
  bool start_object(std::size_t) {
    if (_profondeur == 0) objet = true;
    // Only an empty container is stored, and what it holds arrives at depth 2 or more, where it is
    // ignored: {"a": 1, "b": {"c": [2]}} gives {"a": 1, "b": {}}.
    if (_profondeur == 1) membres[_cle] = Valeur::object();
    ++_profondeur;
    return true;
  }
  bool start_array(std::size_t) {
    // Un tableau au sommet n'est pas un objet : la lecture continue pour vérifier la forme.
    if (_profondeur == 1) membres[_cle] = Valeur::array();
    ++_profondeur;
    return true;
  }
  // The comma operator decrements first, then returns true so that parsing goes on. The parser
  // reports an end only for a container it has opened, so the counter cannot drop below zero.
  bool end_object() { return --_profondeur, true; }
  bool end_array() { return --_profondeur, true; }
  bool key(std::string& k) {
    if (_profondeur == 1) _cle = std::move(k);
    return true;
  }
  // Returning false makes sax_parse fail, which premier_niveau turns into an absent result.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  template <class V>
  bool simple(V&& v) {
    // Depth 1 means directly inside the outermost container. The elements of a top-level array
    // pass here too, but the result is then discarded because `objet` stayed false.
    if (_profondeur == 1) membres[_cle] = Valeur(std::forward<V>(v));
    return true;
  }
  std::size_t _profondeur = 0;
  std::string _cle;
};

}  // namespace

std::optional<Valeur> premier_niveau(std::string_view texte) {
  PremierNiveau lecteur;
  if (!Valeur::sax_parse(texte.begin(), texte.end(), &lecteur) || !lecteur.objet) return std::nullopt;
  // The explicit move is needed: a member of a local object is not moved automatically on return.
  return std::move(lecteur.membres);
}

namespace {
int chiffre_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Lit les 4 chiffres de « \uXXXX » à partir de `i` (après le « u »).
bool quatre_hex(std::string_view t, std::size_t i, unsigned& v) {
  if (i + 4 > t.size()) return false;
  v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int c = chiffre_hex(t[i + k]);
    if (c < 0) return false;
    v = v * 16 + static_cast<unsigned>(c);
  }
  return true;
}
}  // namespace

bool lire_chaine(std::string_view t, std::size_t& i, std::string& sortie) {
  if (i >= t.size() || t[i] != '"') return false;
  ++i;
  // Each round appends one plain run, then handles what stopped it: the closing quote, an escape,
  // or an error.
  while (i < t.size()) {
    // Portion sans échappement, lue huit octets à la fois ; les caractères non ASCII y sont validés.
    const std::size_t debut = i;
    while (i < t.size()) {
      if (i + 8 <= t.size()) {
        std::uint64_t m;
        std::memcpy(&m, t.data() + i, 8);
        // Passing false lets a raw DEL through, since JSON forbids only control characters below
        // 0x20 in strings.
        const std::uint64_t masque = masque_special(m, false);
        if (!masque) {
          i += 8;
          continue;
        }
        if constexpr (std::endian::native == std::endian::little) i += static_cast<std::size_t>(std::countr_zero(masque)) >> 3;
      }
      const auto c = static_cast<unsigned char>(t[i]);
      if (c >= 0x80) {
        // lire_point also advances `i` past the character, so the loop continues without
        // incrementing it.
        if (texte::lire_point(t, i) == texte::point_invalide) return false;
        continue;
      }
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i;
    }
    sortie.append(t.substr(debut, i - debut));
    if (i >= t.size()) return false;
    const char c = t[i];
    if (c == '"') {
      ++i;
      return true;
    }
    // A raw control character stops the run as well and is refused here, as is a backslash with
    // nothing after it.
    if (c != '\\' || i + 1 >= t.size()) return false;
    const char e = t[i + 1];
    i += 2;
    switch (e) {
      case '"': sortie.push_back('"'); break;
      case '\\': sortie.push_back('\\'); break;
      case '/': sortie.push_back('/'); break;
      case 'b': sortie.push_back('\b'); break;
      case 'f': sortie.push_back('\f'); break;
      case 'n': sortie.push_back('\n'); break;
      case 'r': sortie.push_back('\r'); break;
      case 't': sortie.push_back('\t'); break;
      case 'u': {
        unsigned v = 0;
        if (!quatre_hex(t, i, v)) return false;
        i += 4;
        // A low surrogate is valid only as the second half of a pair, which the next block
        // consumes itself; met first, it is isolated.
        if (v >= 0xDC00 && v <= 0xDFFF) return false;
        if (v >= 0xD800 && v <= 0xDBFF) {
          unsigned bas = 0;
          // The order matters: the length test protects the two reads that follow, and quatre_hex
          // checks the bounds of its own four digits.
          if (i + 1 >= t.size() || t[i] != '\\' || t[i + 1] != 'u' || !quatre_hex(t, i + 2, bas) || bas < 0xDC00 ||
              bas > 0xDFFF)
            return false;
          i += 6;
          // Reverses the split made when writing: D83D and DE00 give 0x10000 + (0x3D << 10) +
          // 0x200 = 0x1F600.
          v = 0x10000 + ((v - 0xD800) << 10) + (bas - 0xDC00);
        }
        texte::ajouter_utf8(sortie, static_cast<char32_t>(v));
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

std::string reglages(const Valeur& v) {
  Options o;
  o.indent = 2;
  std::string sortie = dumps(v, o);
  // dumps never ends its text with a line break, even when indented, so the final one is added
  // here.
  sortie.push_back('\n');
  return sortie;
}

}  // namespace velmora::json
