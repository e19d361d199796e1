/*
 * Turns short writes and failed flushes on a C stream into exceptions, picking the type from
 * errno, which both functions clear beforehand.
 */
#include "cli/console/flux.hpp"

#include <cerrno>

namespace velmora::console {

namespace {

constexpr const char* ETAPE = "écriture impossible";

[[noreturn]] void echec_ecriture() {
  // A failure that leaves errno at 0 becomes EIO, so the exception never carries a success code.
  const int e = errno != 0 ? errno : EIO;
  if (e == EPIPE) throw SortieFermee();
  throw std::system_error(e, std::generic_category(), ETAPE);
}

}  // namespace

SortieFermee::SortieFermee() : std::system_error(EPIPE, std::generic_category(), ETAPE) {}

void ecrire_flux(std::FILE* flux, std::string_view texte) {
  if (texte.empty()) return;
  errno = 0;
  if (std::fwrite(texte.data(), 1, texte.size(), flux) != texte.size()) echec_ecriture();
}

void vider_flux(std::FILE* flux) {
  errno = 0;
  if (std::fflush(flux) != 0) echec_ecriture();
}

}  // namespace velmora::console
