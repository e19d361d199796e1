/*
 * Reads a numbered window of lines, writes or appends to files, and edits them by line range or by
 * quoted text. Paths are resolved first, then reached through descriptors opened under the root
 * picked by racine_de. Reading streams the file and keeps just the requested lines; editing loads
 * the whole file with LF line ends, builds the new text in memory and replaces the full content.
 * An edit by range with old text must match that text first; otherwise the text is searched
 * exactly, then without number prefixes, then ignoring indentation. Expected refusals come back as
 * a Valeur holding "error", while system errors are thrown.
 */
#include "filesystem/operations/texte.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "filesystem/operations/confinement.hpp"
#include "filesystem/operations/lignes.hpp"
#include "filesystem/operations/parcours.hpp"
#include "filesystem/operations/resoudre.hpp"
#include "socle/fichiers.hpp"
#include "socle/regex.hpp"
#include "socle/texte.hpp"

namespace velmora::texte_fichier {

namespace fs = std::filesystem;

namespace {

const char* const INDICE = "copie old depuis ce bloc, sans les numéros";

// Takes the error number as an argument because a cleanup call such as close may change errno
// before the throw; callers that clean up first must save it.
[[noreturn]] void lever(int erreur, const fs::path& chemin) {
  throw fs::filesystem_error(std::generic_category().message(erreur), chemin,
                             std::error_code(erreur, std::generic_category()));
}

// Préfixe de numéro de ligne : chiffres décimaux (Unicode) puis « | », au tout début.
const Regex& prefixe_ligne() {
  // Compiled once on first use and deliberately never destroyed, so it stays usable even while
  // other statics are being torn down at exit.
  static const Regex& r = *new Regex(*Regex::compiler(R"(^\d+\|)"));
  return r;
}

// Puts a CR before each LF without looking at the preceding character, so the text is expected to
// use LF alone. The reserve is just a guess at the growth; the string still grows if lines are
// short.
std::string vers_crlf(std::string_view s) {
  std::string r;
  r.reserve(s.size() + s.size() / 16);
  for (char c : s) {
    if (c == '\n') r += '\r';
    r += c;
  }
  return r;
}

// Texte d'édition : décodage strict, puis CR LF et CR seuls deviennent LF.
std::string decoder_edition(const std::string& brut, const fs::path& cible) {
  // Invalid bytes stop the edit before anything is rewritten, whereas read_text repairs them for
  // display only.
  if (!texte::utf8_valide(brut)) throw ErreurDecodage("le fichier n'est pas de l'UTF-8 valide: " + cible.native());
  std::string r;
  r.reserve(brut.size());
  for (std::size_t i = 0; i < brut.size(); ++i) {
    if (brut[i] == '\r') {
      r += '\n';
      // Skips the LF of a CR LF pair so that it yields one line end: "a\r\nb\rc" becomes
      // "a\nb\nc".
      if (i + 1 < brut.size() && brut[i + 1] == '\n') ++i;
    } else {
      r += brut[i];
    }
  }
  return r;
}

std::string introuvable(const fs::path& cible) {
  return "fichier introuvable: " + cible.native() + ". Il n'existe pas encore : utilise write pour le créer.";
}

Valeur erreur_chemin(const std::string& message, const std::string& chemin) {
  Valeur r = Valeur::object();
  r["error"] = message;
  r["path"] = chemin;
  return r;
}

std::string ambigu(std::size_t n) { return "extrait ambigu (" + std::to_string(n) + " occurrences) — élargis old"; }

// La racine d'une opération : l'espace de travail quand elle est confinée, sinon « / ».
confinement::Racine racine_de(const std::optional<fs::path>& base, bool confine) {
  if (!confine) return confinement::Racine(std::nullopt);
  return confinement::Racine(fichiers::resoudre(base ? *base : fs::current_path()));
}

// Remplace tout le contenu de `nom` (voir fichiers::remplacer_sous).
void remplacer(int parent, const std::string& nom, const std::string& donnees, const fs::path& cible) {
  std::error_code ec;
  if (fichiers::remplacer_sous(parent, nom, donnees, ec)) return;
  // These two codes get a message that explains the refusal; the original code stays in the
  // exception, so a caller can still test it.
  if (ec.value() == EMLINK)
    throw fs::filesystem_error("écriture refusée : fichier à plusieurs liens physiques et d'un autre propriétaire",
                               cible, ec);
  if (ec.value() == EOPNOTSUPP)
    throw fs::filesystem_error("écriture refusée : la place du nouveau contenu ne peut être réservée (fichier à "
                               "trous d'un autre propriétaire)",
                               cible, ec);
  throw fs::filesystem_error(ec.message(), cible, ec);
}

// Un fichier visé par l'édition : résolu une fois, jugé, son dossier parent tenu ; lu et réécrit par ce
// dossier, jamais en repassant par le chemin.
struct Cible {
  // After viser, this path serves for messages and results only; file access goes through parent
  // and nom.
  fs::path chemin;
  // Stays negative when the parent directory could not be opened; fichier() then answers false and
  // the edit reports a missing file.
  fichiers::Fd parent{-1};
  std::string nom;

  // Vrai quand un fichier ordinaire se trouve à cette place (aucun lien suivi).
  bool fichier() const {
    struct stat st {};
    return parent.fd >= 0 && ::fstatat(parent.fd, nom.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  }
  std::string lire() const {
    // O_NOFOLLOW and O_NONBLOCK cover a change since fichier(): a link put at this name makes the
    // open fail, and a named pipe cannot make it wait for a writer.
    fichiers::Fd fd(::openat(parent.fd, nom.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::string brut;
    if (fd.fd < 0 || !fichiers::lire_fd(fd.fd, brut)) lever(errno, chemin);
    return brut;
  }
  void ecrire(const std::string& contenu) const { remplacer(parent.fd, nom, contenu, chemin); }
};

// Throws nothing itself for a missing parent directory: the failed open is left in c.parent for
// fichier() to detect. Callers must therefore test fichier() before calling lire().
Cible viser(const ArgsEdition& a) {
  Cible c;
  c.chemin = resoudre::resolve(a.path, a.base);
  const confinement::Racine racine = racine_de(a.base, a.confine);
  // The result is dropped; the call is there to have the path judged against the root before
  // anything is opened.
  racine.relatif(c.chemin, true);
  c.nom = c.chemin.filename().native();
  c.parent.fd = racine.ouvrir(c.chemin.parent_path(), O_PATH | O_DIRECTORY);
  return c;
}

// Conversion d'un numéro de plage ; absent quand la valeur ne se convertit pas.
std::optional<std::int64_t> numero_plage(const Valeur& v) {
  // Null, false, zero and empty values all become 0, which means "no bound given". A single bound
  // still makes a range: start 3 without an end gives 3 and 0, which is later rejected as a range
  // because the end precedes the start.
  if (v.is_null()) return 0;
  if (v.is_boolean() && !v.get<bool>()) return 0;
  if (v.is_number() && v.get<double>() == 0.0) return 0;
  if ((v.is_string() || v.is_array() || v.is_object()) && v.empty()) return 0;
  if (v.is_string() && v.get_ref<const std::string&>().empty()) return 0;
  try {
    // Only an overflow becomes an absent number, reported as an invalid range; any other exception
    // from the conversion goes up to the caller of replace_text.
    return parcours::convertir_entier(v);
  } catch (const std::overflow_error&) {
    return std::nullopt;
  }
}

// Tells whether lines debut to fin, both included, hold the same text as old once number prefixes,
// outer blanks and blank lines are ignored. A range of "  a" and "  b" is confirmed by "4|a\n5|b",
// since both sides reduce to "a\nb".
bool _plage_confirme(const Cible& cible, std::int64_t debut, std::int64_t fin, const std::string& old) {
  if (debut < 1 || fin < debut) return false;
  const std::string voulu = _normaliser_extrait(old);
  // Without this test, an old text made of blanks or bare prefixes would confirm any range of
  // blank lines.
  if (voulu.empty()) return false;
  if (!cible.fichier()) return false;
  const std::vector<std::string> lignes = texte::lignes(decoder_edition(cible.lire(), cible.chemin));
  // The cast cannot wrap, since fin is at least 1 here; the test also keeps the iterators below
  // inside the vector.
  if (static_cast<std::uint64_t>(fin) > lignes.size()) return false;
  std::vector<std::string> plage(lignes.begin() + (debut - 1), lignes.begin() + fin);
  return _normaliser_extrait(texte::joindre(plage, "\n")) == voulu;
}

// Replaces whole lines by number and inserts new_ as given, with no prefix removal. With five
// lines and range 2 to 3, index 0 is kept, the block follows, then indexes 3 and 4.
Valeur _remplacer_plage(const ArgsEdition& a, const Cible& c, std::int64_t debut, std::int64_t fin) {
  if (debut < 1 || fin < debut) return erreur_chemin("plage invalide", a.path);
  const fs::path& cible = c.chemin;
  if (!c.fichier()) return erreur_chemin(introuvable(cible), cible.native());
  const std::vector<std::string> lignes = texte::lignes_avec_fins(decoder_edition(c.lire(), cible));
  if (static_cast<std::uint64_t>(fin) > lignes.size()) return erreur_chemin("plage hors fichier", cible.native());
  std::string bloc;
  // An empty new_ deletes the lines. Other text gets a final LF if it lacks one, otherwise the
  // next kept line would be glued to it.
  if (!a.new_.empty()) bloc = a.new_.back() == '\n' ? a.new_ : a.new_ + "\n";
  std::string nouveau;
  for (std::int64_t i = 0; i < debut - 1; ++i) nouveau += lignes[static_cast<std::size_t>(i)];
  nouveau += bloc;
  for (std::size_t i = static_cast<std::size_t>(fin); i < lignes.size(); ++i) nouveau += lignes[i];
  // The text was normalised to LF when decoded, so this choice sets the line ends of the whole
  // file, not just those of the edited lines.
  c.ecrire(a.fins_crlf ? vers_crlf(nouveau) : nouveau);
  Valeur r = Valeur::object();
  r["edited"] = cible.native();
  r["replacements"] = 1;
  // Both numbers refer to the file before the edit; the new block may have a different number of
  // lines.
  r["start_line"] = debut;
  r["end_line"] = fin;
  return r;
}

Valeur _remplacer_extrait(const ArgsEdition& a, const Cible& c) {
  if (a.old.empty()) return Valeur{{"error", "extrait vide"}};
  const fs::path& cible = c.chemin;
  if (!c.fichier()) return Valeur{{"error", introuvable(cible)}};
  const std::string contenu = decoder_edition(c.lire(), cible);
  std::string candidat = a.old;
  std::size_t n = compter(contenu, candidat);
  // Text copied from read_text carries "12|" prefixes that the file does not contain. They are
  // removed only when the exact text is not found, so a file that really holds such prefixes
  // matches as it is.
  const std::string sans_prefixes = _retirer_prefixes(a.old);
  if (n == 0 && !sans_prefixes.empty() && sans_prefixes != a.old) {
    candidat = sans_prefixes;
    n = compter(contenu, candidat);
  }
  if (n == 1) {
    const std::size_t pos = contenu.find(candidat);
    std::string nouveau = contenu.substr(0, pos) + _nouveau(a.new_) + contenu.substr(pos + candidat.size());
    c.ecrire(a.fins_crlf ? vers_crlf(nouveau) : nouveau);
    Valeur r = Valeur::object();
    r["edited"] = cible.native();
    r["replacements"] = 1;
    return r;
  }
  if (n >= 2) return erreur_chemin(ambigu(n), cible.native());
  // Reached only when neither exact form occurs. If stripping left nothing, the original text is
  // used for this looser search.
  const auto m = _chercher_indentation(contenu, sans_prefixes.empty() ? a.old : sans_prefixes);
  if (!m) {
    Valeur r = erreur_chemin("extrait introuvable", cible.native());
    r["indice"] = INDICE;
    r["proche"] = _proche(contenu, a.old);
    return r;
  }
  if (m->count >= 2) return erreur_chemin(ambigu(m->count), cible.native());
  std::string remplacement = _nouveau(a.new_);
  // The matched span covers whole lines, including the last line end. When that LF exists and the
  // replacement has none, it is put back so the following line stays separate; a match ending at a
  // file end without LF gets none.
  if (m->end > m->start && contenu[m->end - 1] == '\n' && (remplacement.empty() || remplacement.back() != '\n'))
    remplacement += '\n';
  std::string nouveau = contenu.substr(0, m->start) + remplacement + contenu.substr(m->end);
  c.ecrire(a.fins_crlf ? vers_crlf(nouveau) : nouveau);
  Valeur r = Valeur::object();
  r["edited"] = cible.native();
  r["replacements"] = 1;
  // Signals that the match ignored indentation. The replacement was inserted with its own
  // indentation, without any adjustment to that of the file.
  r["indentation"] = true;
  return r;
}

}  // namespace

// --- Lecture numérotée ------------------------------------------------------------------------------

std::string _numeroter(const std::vector<std::string>& lignes, std::size_t premiere, std::size_t fin,
                       std::int64_t numero) {
  // Numbers the half-open span from premiere to fin, which must not exceed the vector size; numero
  // is independent of the index. Lines "a" and "b" numbered from 7 give "7|a\n8|b", with no final
  // LF.
  std::string r;
  for (std::size_t i = premiere; i < fin; ++i, ++numero) {
    if (i > premiere) r += '\n';
    r += std::to_string(numero);
    r += '|';
    r += lignes[i];
  }
  return r;
}

Valeur read_text(const ArgsLecture& args) {
  const fs::path cible = resoudre::resolve(args.path, args.base);
  const Valeur absent{{"error", "fichier introuvable: " + cible.native()}};
  // Ouvert sous la racine sans suivre de lien : ce qui est lu est bien ce qui a été jugé.
  const int fd = racine_de(args.base, args.confine).ouvrir(cible, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    // Permission problems are thrown so they are not mistaken for a missing file; other open
    // failures are reported as not found.
    if (errno == EACCES || errno == EPERM) lever(errno, cible);
    return absent;
  }
  struct stat st {};
  // Directories, pipes and devices are reported as not found too. The non-blocking open lets a
  // pipe reach this test instead of hanging.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return absent;
  }
  const std::int64_t debut = std::max<std::int64_t>(1, args.start_line);
  const std::int64_t premier = debut - 1;
  const std::int64_t max_lignes = args.max_lines;
  // Compares a difference rather than premier + max_lignes, which could overflow for huge
  // arguments. A zero or negative maximum gives an empty window, while the lines are still
  // counted.
  const auto dans_fenetre = [&](std::int64_t i) { return i >= premier && i - premier < max_lignes; };

  std::int64_t indice = 0;
  // Ligne courante de la fenêtre : au plus MAX_LIGNE_LUE caractères gardés, les suivants seulement comptés.
  std::string courante;
  // Keeps counting past the limit, so a value above MAX_LIGNE_LUE also marks the line as already
  // cut.
  std::size_t caracteres = 0;
  std::vector<std::string> fenetre;
  // Receives a line in one or more pieces. Continuation bytes (10xxxxxx) are not counted, so a
  // character split between two pieces counts once and stays whole.
  const auto fragment = [&](std::string_view f) {
    if (!dans_fenetre(indice)) return;
    if (caracteres > MAX_LIGNE_LUE) {
      for (const char c : f) caracteres += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      return;
    }
    for (std::size_t i = 0; i < f.size(); ++i) {
      // Un octet de tête (ou ASCII, ou invalide) ouvre un caractère.
      if ((static_cast<unsigned char>(f[i]) & 0xC0) != 0x80 && ++caracteres > MAX_LIGNE_LUE) {
        // Byte i starts the first character beyond the limit, so the bytes before it end on a
        // whole character. Were the limit 3, "abcde" would keep "abc" and count 5.
        courante.append(f.substr(0, i));
        for (++i; i < f.size(); ++i) caracteres += (static_cast<unsigned char>(f[i]) & 0xC0) != 0x80;
        return;
      }
    }
    if (caracteres <= MAX_LIGNE_LUE) courante.append(f);
  };
  const auto fin_ligne = [&] {
    if (dans_fenetre(indice)) {
      // Validity is judged on the complete line, because a single piece may end in the middle of a
      // character.
      std::string ligne = texte::utf8_valide(courante) ? std::move(courante) : texte::reparer(courante);
      if (caracteres > MAX_LIGNE_LUE) ligne += " … [ligne coupée : " + std::to_string(caracteres) + " caractères]";
      fenetre.push_back(std::move(ligne));
      // The string may have been moved from, which leaves its content unspecified, so it must be
      // cleared before the next line.
      courante.clear();
      caracteres = 0;
    }
    ++indice;
  };
  lignes::DecoupeurLignes decoupeur;
  std::vector<char> tampon(1 << 18);
  for (;;) {
    const ssize_t n = ::read(fd, tampon.data(), tampon.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int e = errno;
      ::close(fd);
      lever(e, cible);
    }
    if (n == 0) break;
    const std::string_view morceau(tampon.data(), static_cast<std::size_t>(n));
    // Un morceau tout entier hors de la fenêtre est seulement compté.
    if (const auto lf = decoupeur.fins_simples(morceau)) {
      const auto compte = static_cast<std::int64_t>(*lf);
      if (indice - premier >= max_lignes || indice + compte < premier) {
        decoupeur.sauter(morceau);
        indice += compte;
        continue;
      }
    }
    decoupeur.ajouter(morceau, fragment, fin_ligne);
  }
  ::close(fd);
  // A pending last line enters the window and the total only through this extra call.
  if (decoupeur.terminer(fragment, fin_ligne)) fin_ligne();
  const std::int64_t total = indice;

  Valeur r = Valeur::object();
  r["path"] = cible.native();
  r["start_line"] = debut;
  // An empty window gives the start line itself, so an empty read must be recognised from the
  // content and total, not from the two bounds.
  r["end_line"] = fenetre.empty() ? debut : debut + static_cast<std::int64_t>(fenetre.size()) - 1;
  r["total_lines"] = total;
  r["content"] = _numeroter(fenetre, 0, fenetre.size(), debut);
  r["has_more"] = max_lignes < total - premier;
  return r;
}

bool a_prefixe(std::string_view ligne) {
  Regex::Correspondance m;
  return prefixe_ligne().chercher(ligne, 0, &m) == Regex::Resultat::trouve && m.debut == 0;
}

// Removes at most one prefix per line and keeps indentation and line ends: "3|4|  x" becomes "4|
// x". Lines without a prefix pass unchanged.
std::string _retirer_prefixes(std::string_view texte_entree) {
  std::string r;
  r.reserve(texte_entree.size());
  for (const auto& ligne : texte::lignes_avec_fins(texte_entree)) {
    Regex::Correspondance m;
    if (prefixe_ligne().chercher(ligne, 0, &m) == Regex::Resultat::trouve && m.debut == 0)
      r.append(ligne, m.fin, std::string::npos);
    else
      r += ligne;
  }
  return r;
}

// --- Écriture ---------------------------------------------------------------------------------------

namespace {

// Refus d'écrire ailleurs que dans un fichier ordinaire (tube nommé, périphérique, prise).
[[noreturn]] void refuser_special(const fs::path& cible) {
  throw fs::filesystem_error("écriture refusée : ce n'est pas un fichier ordinaire", cible,
                             std::error_code(EINVAL, std::generic_category()));
}

// Ajoute `donnees` à la fin de `nom` (créé au besoin). Faux, sans rien écrire, quand le fichier a
// d'autres liens physiques : l'ajout les atteindrait tous. Autre chose qu'un fichier ordinaire à cette
// place est refusé ; l'ouverture ne bloque jamais (un tube nommé sans lecteur attendrait le sien).
bool ajouter_sur_place(int parent, const std::string& nom, const std::string& donnees, const fs::path& cible) {
  struct stat st {};
  // Tested by name first because merely opening a device can have effects. The fstat after the
  // open then judges what was really opened, in case the name changed in between.
  if (::fstatat(parent, nom.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) refuser_special(cible);
  fichiers::Fd fd(
      ::openat(parent, nom.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (fd.fd < 0 && errno == ENXIO) refuser_special(cible);  // tube nommé apparu entre-temps, sans lecteur
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) lever(errno, cible);
  if (!S_ISREG(st.st_mode)) refuser_special(cible);
  if (st.st_nlink > 1) return false;
  std::size_t ecrit = 0;
  // write may accept only part of the data, so the loop resumes at the first unwritten byte. After
  // an error, the part already appended remains in the file.
  while (ecrit < donnees.size()) {
    const ssize_t n = ::write(fd.fd, donnees.data() + ecrit, donnees.size() - ecrit);
    if (n < 0) {
      if (errno == EINTR) continue;
      lever(errno, cible);
    }
    ecrit += static_cast<std::size_t>(n);
  }
  const int f = fd.fd;
  // Ownership is taken back before closing, so the descriptor is not closed a second time; close
  // is called by hand because some file systems report write errors only then.
  fd.fd = -1;
  if (::close(f) != 0) lever(errno, cible);
  return true;
}

}  // namespace

Valeur write_text(const ArgsEcriture& args) {
  const fs::path cible = resoudre::resolve(args.path, args.base);
  const confinement::Racine racine = racine_de(args.base, args.confine);
  // Called for its check alone, and before any directory is created, so a refused path leaves
  // nothing behind.
  racine.relatif(cible, true);
  {
    // O_PATH needs no read permission on the target. Testing here refuses an existing directory
    // before missing parents are created.
    fichiers::Fd present(racine.ouvrir(cible, O_PATH));
    struct stat st {};
    if (present.fd >= 0 && ::fstat(present.fd, &st) == 0 && S_ISDIR(st.st_mode)) lever(EISDIR, cible);
  }
  // Les dossiers manquants sont créés sous la racine, sans suivre de lien ; le fichier est écrit par le
  // dossier parent ainsi tenu.
  fichiers::Fd parent(racine.fd() < 0 ? -1
                                      : fichiers::creer_dossiers_sous(racine.fd(),
                                                                      racine.relatif(cible.parent_path())));
  // errno can still be 0 when the root has no descriptor, since no directory creation was
  // attempted; ENOENT then avoids an error whose text says success.
  if (parent.fd < 0) lever(errno == 0 ? ENOENT : errno, cible.parent_path());
  const std::string nom = cible.filename().native();
  struct stat st {};
  // Repeated through the held parent, because the name may have become a directory since the first
  // test.
  if (::fstatat(parent.fd, nom.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) lever(EISDIR, cible);
  // In append mode only the added text is converted; the bytes already in the file keep their line
  // ends.
  const std::string donnees = args.fins_crlf ? vers_crlf(args.content) : args.content;
  if (!args.append) {
    remplacer(parent.fd, nom, donnees, cible);
  } else if (!ajouter_sur_place(parent.fd, nom, donnees, cible)) {
    // Le fichier a d'autres noms : l'ajout devient le remplacement de tout le fichier, qui rompt le lien.
    fichiers::Fd fd(::openat(parent.fd, nom.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::string contenu;
    if (fd.fd < 0 || !fichiers::lire_fd(fd.fd, contenu)) lever(errno, cible);
    // The existing content is copied as raw bytes, with no decoding, so an append also works on a
    // file that is not valid UTF-8.
    remplacer(parent.fd, nom, contenu + donnees, cible);
  }
  Valeur r = Valeur::object();
  r["written"] = cible.native();
  r["append"] = args.append;
  // Size of the text received, before conversion: "a\n" reports 2 even when a CR is added.
  r["bytes"] = args.content.size();
  return r;
}

// --- Édition ----------------------------------------------------------------------------------------

std::size_t compter(std::string_view texte_entree, std::string_view motif) {
  // An empty pattern matches everywhere without moving the position forward, so the loop would
  // never end.
  if (motif.empty()) return 0;
  std::size_t n = 0;
  for (std::size_t pos = texte_entree.find(motif); pos != std::string_view::npos;
       pos = texte_entree.find(motif, pos + motif.size()))
    ++n;
  return n;
}

// Prefixes go first because they are recognised only at the very start of a line. "7|  a\n8|\n9|b"
// gives "a\nb", as the bare prefix leaves a blank line that is dropped.
std::string _normaliser_extrait(std::string_view texte_entree) {
  std::vector<std::string> gardees;
  for (const auto& ligne : texte::lignes(_retirer_prefixes(texte_entree))) {
    std::string t = texte::trim(ligne);
    if (!t.empty()) gardees.push_back(std::move(t));
  }
  return texte::joindre(gardees, "\n");
}

// Strips prefixes only when each non-blank line has one; a single line without it means they may
// be real content. "1|a\n\n2|b" becomes "a\n\nb", while "1|a\nb" stays intact.
std::string _nouveau(std::string_view new_) {
  std::size_t utiles = 0;
  for (const auto& ligne : texte::lignes(new_)) {
    if (texte::trim(ligne).empty()) continue;
    ++utiles;
    if (!a_prefixe(ligne)) return std::string(new_);
  }
  if (utiles == 0) return std::string(new_);
  return _retirer_prefixes(new_);
}

// Slides a window of whole lines over the content, comparing trimmed lines; blank lines inside the
// extract must match too. Windows may overlap, unlike in compter: "a\na" is found twice in
// "a\na\na".
std::optional<Correspondance> _chercher_indentation(std::string_view content, std::string_view old) {
  std::vector<std::string> voulu;
  bool tout_vide = true;
  for (const auto& ligne : texte::lignes(old)) {
    voulu.push_back(texte::trim(ligne));
    tout_vide = tout_vide && voulu.back().empty();
  }
  // A blank extract would match any run of blank lines.
  if (tout_vide) return std::nullopt;
  const std::vector<std::string> lignes = texte::lignes_avec_fins(content);
  const std::size_t n = voulu.size();
  if (lignes.size() < n) return std::nullopt;
  std::vector<std::string> rognees;
  rognees.reserve(lignes.size());
  for (const auto& l : lignes) rognees.push_back(texte::trim(l));
  Correspondance c;
  std::size_t premier = 0;
  for (std::size_t i = 0; i + n <= lignes.size(); ++i) {
    bool egal = true;
    for (std::size_t k = 0; k < n && egal; ++k) egal = rognees[i + k] == voulu[k];
    if (egal) {
      if (c.count == 0) premier = i;
      ++c.count;
    }
  }
  if (c.count == 0) return std::nullopt;
  // The offsets are not computed for an ambiguous match, so callers must check count before using
  // start and end.
  if (c.count >= 2) return c;
  // Offsets are in bytes, and the sizes include line ends. For "x\n  a\n" and the extract "a",
  // start is 2 and end is 6.
  for (std::size_t i = 0; i < premier; ++i) c.start += lignes[i].size();
  c.end = c.start;
  for (std::size_t i = premier; i < premier + n; ++i) c.end += lignes[i].size();
  return c;
}

Valeur replace_text(const ArgsEdition& args) {
  const auto debut = numero_plage(args.start_line);
  const auto fin = numero_plage(args.end_line);
  // Invalid numbers are refused before the path is resolved or any file is opened.
  if (!debut || !fin) return erreur_chemin("plage invalide", args.path);
  const bool plage = *debut != 0 || *fin != 0;
  const Cible c = viser(args);
  if (plage && !args.old.empty()) {
    // Line numbers may be stale after earlier edits, so they are trusted only if old is really
    // there; otherwise old alone locates the place. A range without old has no such check.
    if (_plage_confirme(c, *debut, *fin, args.old)) return _remplacer_plage(args, c, *debut, *fin);
    return _remplacer_extrait(args, c);
  }
  if (plage) return _remplacer_plage(args, c, *debut, *fin);
  return _remplacer_extrait(args, c);
}

}  // namespace velmora::texte_fichier
