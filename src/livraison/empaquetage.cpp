/*
 * Produces release archives and the JSON manifest that lists them. empaqueter writes a one-entry
 * archive, reads it back to compute its digest, and returns a description; assembler_manifeste
 * takes such descriptions keyed by target and turns their name and sha256 into download entries.
 * Both check targets against CIBLES, but the first throws on an unknown one while the second skips
 * it. The manifest step touches no files and can start from a previous manifest, whose other
 * top-level keys it keeps.
 */
#include "livraison/empaquetage.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "socle/fichiers.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora::livraison {

namespace fs = std::filesystem;
using ordered_json = velmora::json::Valeur;

namespace {

bool est_cible(std::string_view nom) { return std::find(CIBLES.begin(), CIBLES.end(), nom) != CIBLES.end(); }

// The "windows" prefix alone decides the archive format, the file extension and the name of the
// entry inside.
bool pour_windows(std::string_view nom_cible) { return nom_cible.rfind("windows", 0) == 0; }

using Ecrivain = std::unique_ptr<archive, decltype(&archive_write_free)>;
using Entree = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

[[noreturn]] void echec_archive(archive* a, const fs::path& chemin) {
  // Read while the archive handle is still alive, since unwinding frees it; libarchive may return
  // null when it has no message.
  const char* detail = archive_error_string(a);
  throw std::runtime_error("écriture de l'archive " + chemin.string() + " impossible : " +
                           (detail != nullptr ? detail : "erreur inconnue"));
}

// Écrit l'archive `chemin` à l'unique entrée `entree`, faite du fichier `binaire`.
void ecrire_archive(const fs::path& binaire, const fs::path& chemin, bool zip, const char* entree) {
  // Size, permissions and modification time go into the entry header, which is written before the
  // data.
  struct stat st {};
  if (::stat(binaire.c_str(), &st) != 0)
    throw fs::filesystem_error("exécutable illisible", binaire, std::error_code(errno, std::generic_category()));
  std::ifstream source(binaire, std::ios::binary);
  if (!source) throw fs::filesystem_error("exécutable illisible", binaire, std::make_error_code(std::errc::io_error));

  // The smart pointer frees the writer on each throw below.
  Ecrivain a(archive_write_new(), archive_write_free);
  if (!a) throw std::runtime_error("libarchive indisponible");
  if (zip) {
    archive_write_set_format_zip(a.get());
    archive_write_zip_set_compression_deflate(a.get());
  } else {
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_pax_restricted(a.get());
  }
  if (archive_write_open_filename(a.get(), chemin.c_str()) != ARCHIVE_OK) echec_archive(a.get(), chemin);

  Entree e(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(e.get(), entree);
  archive_entry_set_filetype(e.get(), AE_IFREG);
  // The mask drops the file type bits, which are set separately above: 0100755 becomes 0755.
  archive_entry_set_perm(e.get(), st.st_mode & 07777);
  archive_entry_set_size(e.get(), st.st_size);
  archive_entry_set_mtime(e.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) echec_archive(a.get(), chemin);

  std::string tampon(1 << 20, '\0');
  // The last short read puts the stream in a failed state but gcount still reports its bytes, so
  // they are written before the loop tests the stream. A 2.5 MiB file is written as 1, 1 and 0.5
  // MiB; an exact multiple ends with a read of 0 bytes, which is skipped.
  while (source) {
    source.read(tampon.data(), static_cast<std::streamsize>(tampon.size()));
    const std::streamsize n = source.gcount();
    if (n > 0 && archive_write_data(a.get(), tampon.data(), static_cast<std::size_t>(n)) != n)
      echec_archive(a.get(), chemin);
  }
  // End of file does not set bad(), so only a real read error gets here.
  if (source.bad())
    throw fs::filesystem_error("lecture de l'exécutable interrompue", binaire, std::make_error_code(std::errc::io_error));
  // Closing writes the end of the archive and can fail. It is done explicitly because the smart
  // pointer's deleter would discard the error.
  if (archive_write_close(a.get()) != ARCHIVE_OK) echec_archive(a.get(), chemin);
}

}  // namespace

std::string nom_archive(std::string_view version, std::string_view nom_cible) {
  // "1.2.0" with "windows-x64" gives "velmora-1.2.0-windows-x64.zip"; the target is not checked
  // here.
  return "velmora-" + std::string(version) + "-" + std::string(nom_cible) +
         (pour_windows(nom_cible) ? ".zip" : ".tar.gz");
}

ordered_json empaqueter(const fs::path& binaire, std::string_view version, std::string_view nom_cible,
                        const fs::path& dossier) {
  // Checked before anything is created on disk.
  if (!est_cible(nom_cible)) throw LivraisonError(ERR_CIBLE);
  fs::create_directories(dossier);
  const std::string nom = nom_archive(version, nom_cible);
  const fs::path chemin = dossier / nom;
  const bool zip = pour_windows(nom_cible);
  ecrire_archive(binaire, chemin, zip, zip ? "velmora.exe" : "velmora");

  std::error_code ec;
  // The digest is taken from the bytes read back after the archive is closed, so it describes the
  // file as it stands on disk.
  const std::optional<std::string> octets = fichiers::lire(chemin, &ec);
  if (!octets) throw fs::filesystem_error("archive illisible", chemin, ec);
  const std::string empreinte = sha256_hex(*octets);
  const fs::path fichier_empreinte = dossier / (nom + ".sha256");
  if (!fichiers::ecrire_atomique(fichier_empreinte, empreinte + "\n", ec))
    throw fs::filesystem_error("écriture de l'empreinte impossible", fichier_empreinte, ec);
  return ordered_json{{"name", nom}, {"sha256", empreinte}, {"path", chemin.string()}};
}

ordered_json assembler_manifeste(std::string_view version, const ordered_json& assets, std::string_view depot,
                                 const std::optional<ordered_json>& precedent) {
  // A previous manifest that is not an object is ignored and an empty one is started.
  ordered_json copie = precedent && precedent->is_object() ? *precedent : ordered_json::object();
  const auto nom = copie.find("name");
  copie["name"] = nom != copie.end() && reglages::vrai(*nom) ? *nom : ordered_json("velmora");
  copie["version"] = std::string(version);
  std::string d = depot_valide(std::string(depot));

  ordered_json publies = ordered_json::object();
  if (assets.is_object()) {
    for (const auto& [nom_cible, donne] : assets.items()) {
      if (!est_cible(nom_cible)) continue;
      // A description that is not an object is read as empty, so name and sha256 fall back to
      // empty strings.
      const ordered_json resultat = donne.is_object() ? donne : ordered_json::object();
      const ordered_json fichier = resultat.value("name", ordered_json(""));
      std::string url;
      // The release tag is the version with a "v" in front: "1.2.0" is looked up under
      // "/releases/download/v1.2.0/". Without a repository the url stays empty.
      if (!d.empty())
        url = std::string(URL_GITHUB) + "/" + d + "/releases/download/v" + std::string(version) + "/" +
              texte::texte_de(fichier);
      publies[nom_cible] = ordered_json{{"url", url}, {"sha256", resultat.value("sha256", ordered_json(""))},
                                        {"name", fichier}};
    }
  }
  // Rebuilt from scratch, so other keys of a previous "cli" object are not carried over.
  ordered_json cli = {{"command", "velmora"}, {"version", std::string(version)}, {"github_repo", d},
                      {"assets", publies}};
  const auto ancien = copie.find("cli");
  // When no target was retained, non-empty assets from the previous manifest are kept as they
  // were, although the version fields already hold the new version.
  if (publies.empty() && ancien != copie.end() && ancien->is_object()) {
    const auto anciens_assets = ancien->find("assets");
    if (anciens_assets != ancien->end() && anciens_assets->is_object() && !anciens_assets->empty()) {
      cli["assets"] = *anciens_assets;
      // A repository given by the caller wins; the previous one is used only when d is empty, and
      // goes through depot_valide too.
      if (d.empty()) {
        const auto repo = ancien->find("github_repo");
        std::string texte_repo;
        if (repo != ancien->end()) texte_repo = repo->is_string() ? repo->get<std::string>() : texte::texte_de(*repo);
        cli["github_repo"] = depot_valide(texte_repo);
      }
    }
  }
  // Assigned last, because ancien points into the old "cli" value that this replaces.
  copie["cli"] = std::move(cli);
  return copie;
}

}  // namespace velmora::livraison
