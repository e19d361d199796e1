#include "livraison/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "socle/texte.hpp"

namespace velmora::livraison {

namespace {

[[noreturn]] void refuser() { throw LivraisonError(ERR_ARCHIVE); }

// Lecteur libarchive libéré sur toutes les sorties.
using Lecteur = std::unique_ptr<archive, decltype(&archive_read_free)>;

Lecteur ouvrir(std::string_view contenu, bool zip) {
  Lecteur a(archive_read_new(), archive_read_free);
  if (!a) refuser();
  if (zip) {
    // Lecture par le répertoire central : tailles déclarées et modes Unix des attributs externes.
    archive_read_support_format_zip_seekable(a.get());
  } else {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
  }
  if (archive_read_open_memory(a.get(), contenu.data(), contenu.size()) != ARCHIVE_OK) refuser();
  return a;
}

// Entrée suivante ; nul à la fin de l'archive. Toute erreur de lecture refuse l'archive.
archive_entry* suivante(archive* a) {
  archive_entry* e = nullptr;
  const int r = archive_read_next_header(a, &e);
  if (r == ARCHIVE_EOF) return nullptr;
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) refuser();
  return e;
}

std::string_view nom_de(archive_entry* e) {
  const char* n = archive_entry_pathname(e);
  if (n == nullptr) refuser();
  return n;
}

// Taille déclarée, refusée hors de ]0, limite].
std::int64_t taille_declaree(archive_entry* e, std::size_t limite) {
  if (!archive_entry_size_is_set(e)) refuser();
  const std::int64_t t = archive_entry_size(e);
  if (t <= 0 || static_cast<std::uint64_t>(t) > limite) refuser();
  return t;
}

// Contenu de l'entrée courante, lu jusqu'à `limite` + 1 octets au plus ; refusé au-delà de `limite`,
// quand la lecture échoue (archive tronquée, données abîmées, somme de contrôle fausse, chiffrement), ou
// quand ce qui est lu n'a pas la taille déclarée ou est vide : libarchive ne signale pas toujours des
// données absentes, et un exécutable vide ou amputé ne doit jamais être installé.
std::string lire_contenu(archive* a, std::int64_t declaree, std::size_t limite) {
  const std::size_t plafond = limite + 1;
  std::string r;
  r.resize(std::min<std::size_t>(static_cast<std::size_t>(declaree) + 1, plafond));
  std::size_t n = 0;
  while (n < plafond) {
    if (n == r.size()) r.resize(std::min(plafond, r.size() * 2));
    const la_ssize_t k = archive_read_data(a, r.data() + n, r.size() - n);
    if (k < 0) refuser();
    if (k == 0) break;
    n += static_cast<std::size_t>(k);
  }
  if (n > limite || n == 0 || n != static_cast<std::size_t>(declaree)) refuser();
  r.resize(n);
  return r;
}

bool finit_par_barre(std::string_view nom) { return !nom.empty() && nom.back() == '/'; }

}  // namespace

std::string _nom_attendu(std::string_view nom) {
  std::string s = texte::trim(texte::remplacer_tout(nom, "\\", "/"));
  if (s.empty() || s.back() == '/' || s.front() == '/') refuser();
  for (const std::string& segment : texte::decouper(s, "/"))
    if (segment == "..") refuser();
  if (s.rfind("./", 0) == 0) s.erase(0, 2);
  if (s.find('/') != std::string::npos) refuser();
  if (std::find(NOMS_BINAIRES.begin(), NOMS_BINAIRES.end(), s) == NOMS_BINAIRES.end()) refuser();
  return s;
}

namespace {

// La seule entrée de l'archive : le binaire attendu, fichier ordinaire. Les dossiers sont passés ;
// tout autre type est refusé (lien symbolique ou physique, périphérique, tube…). Dans un ZIP, un
// mode Unix absent des attributs externes vaut fichier ordinaire, et un nom finissant par une barre
// est un dossier.
std::string _entree_unique(std::string_view contenu, bool zip, std::size_t limite) {
  Lecteur a = ouvrir(contenu, zip);
  std::optional<std::string> trouve;
  while (archive_entry* e = suivante(a.get())) {
    const std::string_view nom = nom_de(e);
    const unsigned type = archive_entry_filetype(e);
    if (type == AE_IFDIR || (zip && finit_par_barre(nom))) continue;
    _nom_attendu(nom);
    const bool ordinaire = zip ? (type == 0 || type == AE_IFREG)
                               : (type == AE_IFREG && archive_entry_hardlink(e) == nullptr);
    if (!ordinaire) refuser();
    const std::int64_t declaree = taille_declaree(e, limite);
    std::string donnees = lire_contenu(a.get(), declaree, limite);
    if (trouve) refuser();
    trouve = std::move(donnees);
  }
  if (!trouve) refuser();
  return std::move(*trouve);
}

}  // namespace

std::string extraire_binaire(std::string_view contenu, std::size_t limite) {
  if (contenu.size() >= 2 && contenu[0] == 'P' && contenu[1] == 'K') return _entree_unique(contenu, true, limite);
  if (contenu.size() >= 2 && static_cast<unsigned char>(contenu[0]) == 0x1F &&
      static_cast<unsigned char>(contenu[1]) == 0x8B)
    return _entree_unique(contenu, false, limite);
  refuser();
}

}  // namespace velmora::livraison
