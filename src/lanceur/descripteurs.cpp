#include "lanceur/descripteurs.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::lanceur {

void ouvrir_descripteurs_standard() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Le plus petit descripteur libre est celui-ci (les précédents sont ouverts) : il est pris tel quel.
    const int nul = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (nul >= 0 && nul != fd) {
      ::dup2(nul, fd);
      ::close(nul);
    }
  }
}

}  // namespace velmora::lanceur
