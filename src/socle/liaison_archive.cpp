// Relais de libarchive (voir socle/liaison.hpp) : lecture et écriture des archives ZIP et tar gzip de
// la mise à jour et de la publication.
#include <archive.h>
#include <archive_entry.h>

#include "socle/liaison.hpp"

namespace {

// Tried in this order, so the versioned name wins when both exist. The nullptr ends the loop in
// `symbole`, and the address of this array, not its text, is the key under which the open handle
// is kept, so all relays here share one handle.
constexpr const char* ARCHIVE_NOMS[] = {"libarchive.so.13", "libarchive.so", nullptr};

template <class F>
F relais_archive(const char* nom) {
  return velmora::liaison::fonction<F>(ARCHIVE_NOMS, nom);
}

}  // namespace

// `decltype` takes the pointer type from the library's own header and `#nom` makes the symbol
// name, so the two cannot diverge. The static is set on the first call, under the language's
// thread-safe initialisation; if the lookup throws, it stays unset and the next call tries again.
#define VELMORA_RELAIS(nom) static const auto f = relais_archive<decltype(&::nom)>(#nom)
// Une fonction d'un argument `struct archive*` qui rend un entier.
#define VELMORA_RELAIS_ARCHIVE(nom) \
  int nom(struct archive* a) {      \
    VELMORA_RELAIS(nom);            \
    return f(a);                    \
  }

extern "C" {

struct archive* archive_read_new(void) {
  VELMORA_RELAIS(archive_read_new);
  return f();
}
struct archive* archive_write_new(void) {
  VELMORA_RELAIS(archive_write_new);
  return f();
}
// Each of these generates a whole relay, which only fits functions that take just the archive and
// return int; other signatures are written out by hand.
VELMORA_RELAIS_ARCHIVE(archive_read_support_filter_gzip)
VELMORA_RELAIS_ARCHIVE(archive_read_support_format_tar)
VELMORA_RELAIS_ARCHIVE(archive_read_support_format_zip_seekable)
VELMORA_RELAIS_ARCHIVE(archive_read_free)
VELMORA_RELAIS_ARCHIVE(archive_write_add_filter_gzip)
VELMORA_RELAIS_ARCHIVE(archive_write_set_format_pax_restricted)
VELMORA_RELAIS_ARCHIVE(archive_write_set_format_zip)
VELMORA_RELAIS_ARCHIVE(archive_write_zip_set_compression_deflate)
VELMORA_RELAIS_ARCHIVE(archive_write_close)
VELMORA_RELAIS_ARCHIVE(archive_write_free)

int archive_read_open_memory(struct archive* a, const void* tampon, size_t taille) {
  VELMORA_RELAIS(archive_read_open_memory);
  return f(a, tampon, taille);
}
// The entry stored in `*e` belongs to the archive and is reused by the next header, so callers
// must not free it.
int archive_read_next_header(struct archive* a, struct archive_entry** e) {
  VELMORA_RELAIS(archive_read_next_header);
  return f(a, e);
}
// The signed result carries several meanings: a byte count, 0 at the end of the entry, or a
// negative error code.
la_ssize_t archive_read_data(struct archive* a, void* tampon, size_t taille) {
  VELMORA_RELAIS(archive_read_data);
  return f(a, tampon, taille);
}
const char* archive_error_string(struct archive* a) {
  VELMORA_RELAIS(archive_error_string);
  return f(a);
}
int archive_write_open_filename(struct archive* a, const char* fichier) {
  VELMORA_RELAIS(archive_write_open_filename);
  return f(a, fichier);
}
int archive_write_header(struct archive* a, struct archive_entry* e) {
  VELMORA_RELAIS(archive_write_header);
  return f(a, e);
}
la_ssize_t archive_write_data(struct archive* a, const void* tampon, size_t taille) {
  VELMORA_RELAIS(archive_write_data);
  return f(a, tampon, taille);
}

struct archive_entry* archive_entry_new(void) {
  VELMORA_RELAIS(archive_entry_new);
  return f();
}
void archive_entry_free(struct archive_entry* e) {
  VELMORA_RELAIS(archive_entry_free);
  f(e);
}
__LA_MODE_T archive_entry_filetype(struct archive_entry* e) {
  VELMORA_RELAIS(archive_entry_filetype);
  return f(e);
}
const char* archive_entry_hardlink(struct archive_entry* e) {
  VELMORA_RELAIS(archive_entry_hardlink);
  return f(e);
}
const char* archive_entry_pathname(struct archive_entry* e) {
  VELMORA_RELAIS(archive_entry_pathname);
  return f(e);
}
void archive_entry_set_filetype(struct archive_entry* e, unsigned int type) {
  VELMORA_RELAIS(archive_entry_set_filetype);
  f(e, type);
}
void archive_entry_set_mtime(struct archive_entry* e, time_t secondes, long nanosecondes) {
  VELMORA_RELAIS(archive_entry_set_mtime);
  f(e, secondes, nanosecondes);
}
void archive_entry_set_pathname(struct archive_entry* e, const char* chemin) {
  VELMORA_RELAIS(archive_entry_set_pathname);
  f(e, chemin);
}
void archive_entry_set_perm(struct archive_entry* e, __LA_MODE_T droits) {
  VELMORA_RELAIS(archive_entry_set_perm);
  f(e, droits);
}
void archive_entry_set_size(struct archive_entry* e, la_int64_t taille) {
  VELMORA_RELAIS(archive_entry_set_size);
  f(e, taille);
}
// Gives 0 for an unset size too, so `archive_entry_size_is_set` is needed to tell an empty entry
// from an unknown size.
la_int64_t archive_entry_size(struct archive_entry* e) {
  VELMORA_RELAIS(archive_entry_size);
  return f(e);
}
int archive_entry_size_is_set(struct archive_entry* e) {
  VELMORA_RELAIS(archive_entry_size_is_set);
  return f(e);
}

}  // extern "C"
