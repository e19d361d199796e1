/*
 * Builds tar.gz and ZIP archives in memory through libarchive. Both builders share ecrire(), which
 * chooses the format, writes a header per entry, adds the bytes of regular files and collects the
 * output in a string through a callback. A reported failure to open, write or close becomes a
 * std::runtime_error. sans_modes_unix() works on a finished ZIP and patches its central directory
 * in place, without libarchive.
 */
#include "outils/archives.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace velmora::test {

namespace {

std::string ecrire(const std::vector<EntreeArchive>& entrees, bool zip) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  // Format and filter have to be set before the archive is opened.
  if (zip) {
    archive_write_set_format_zip(a.get());
    archive_write_zip_set_compression_deflate(a.get());
  } else {
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_pax_restricted(a.get());
  }
  archive_write_set_bytes_in_last_block(a.get(), 1);  // pas de bourrage après la fin de l'archive
  std::string sortie;
  // libarchive takes the returned count as the number of bytes consumed, so returning n reports
  // the whole block as written.
  auto ecrit = [](archive*, void* donnees, const void* tampon, size_t n) -> la_ssize_t {
    static_cast<std::string*>(donnees)->append(static_cast<const char*>(tampon), n);
    return static_cast<la_ssize_t>(n);
  };
  if (archive_write_open2(a.get(), &sortie, nullptr, ecrit, nullptr, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a.get()));
  for (const EntreeArchive& x : entrees) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(e.get(), x.nom.c_str());
    archive_entry_set_perm(e.get(), x.mode);
    // A constant time keeps the entry dates independent of when the test runs.
    archive_entry_set_mtime(e.get(), 1700000000, 0);
    bool avec_donnees = false;
    switch (x.type) {
      case EntreeArchive::Type::fichier:
        archive_entry_set_filetype(e.get(), AE_IFREG);
        // The size goes into the header, so it must be known before archive_write_header().
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(x.contenu.size()));
        avec_donnees = true;
        break;
      case EntreeArchive::Type::dossier:
        archive_entry_set_filetype(e.get(), AE_IFDIR);
        break;
      case EntreeArchive::Type::lien:
        archive_entry_set_filetype(e.get(), AE_IFLNK);
        archive_entry_set_symlink(e.get(), x.contenu.c_str());
        break;
      case EntreeArchive::Type::lien_physique:
        // A hard link keeps the regular file type; the target set below makes it a link, and size
        // 0 says that no data follows.
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_hardlink(e.get(), x.contenu.c_str());
        archive_entry_set_size(e.get(), 0);
        break;
      case EntreeArchive::Type::peripherique:
        archive_entry_set_filetype(e.get(), AE_IFCHR);
        archive_entry_set_rdevmajor(e.get(), 1);
        archive_entry_set_rdevminor(e.get(), 3);
        break;
      case EntreeArchive::Type::tube:
        archive_entry_set_filetype(e.get(), AE_IFIFO);
        break;
    }
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a.get()));
    // An empty file is complete with its header alone. A short write is a failure too: 10 bytes of
    // content must return exactly 10.
    if (avec_donnees && !x.contenu.empty() &&
        archive_write_data(a.get(), x.contenu.data(), x.contenu.size()) != static_cast<la_ssize_t>(x.contenu.size()))
      throw std::runtime_error(archive_error_string(a.get()));
  }
  // Closing flushes pending data and writes the archive's end, so sortie is complete only after
  // this call.
  if (archive_write_close(a.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a.get()));
  return sortie;
}

}  // namespace

std::string archive_tgz(const std::vector<EntreeArchive>& entrees) { return ecrire(entrees, false); }

std::string archive_zip(const std::vector<EntreeArchive>& entrees) { return ecrire(entrees, true); }

std::string sans_modes_unix(std::string zip) {
  // En-tête du répertoire central : signature « PK\1\2 », octet 5 = système d'origine, octets 38 à 41 =
  // attributs externes.
  for (std::size_t p = zip.find("PK\x01\x02"); p != std::string::npos; p = zip.find("PK\x01\x02", p + 4)) {
    // The fixed part of a central header is 46 bytes, which keeps the writes up to p + 41 inside
    // the string. With p = 100 and a size of 140, 146 > 140 ends the loop.
    if (p + 46 > zip.size()) break;
    zip[p + 5] = 0;
    zip[p + 38] = 0x20;
    // The Unix mode sits in the upper two bytes: a regular file with mode 0755 has 0x81ED there,
    // stored as ED 81 at offsets 40 and 41.
    zip[p + 39] = zip[p + 40] = zip[p + 41] = 0;
  }
  return zip;
}

}  // namespace velmora::test
