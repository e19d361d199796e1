#include "cli/console/flux.hpp"

#include <cerrno>
#include <system_error>

namespace velmora::console {

void ecrire_flux(std::FILE* flux, std::string_view texte) {
  if (texte.empty()) return;
  errno = 0;
  if (std::fwrite(texte.data(), 1, texte.size(), flux) != texte.size()) {
    throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(), "écriture impossible");
  }
}

void vider_flux(std::FILE* flux) {
  errno = 0;
  if (std::fflush(flux) != 0) {
    throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(), "écriture impossible");
  }
}

}  // namespace velmora::console
