#include "outils/capture.hpp"

#include <stdexcept>

#include <unistd.h>

namespace velmora::test {

namespace {
std::FILE* flux_de(int fd) { return fd == 2 ? stderr : stdout; }
}  // namespace

CaptureFlux::CaptureFlux(int fd) : fd_(fd) {
  std::fflush(flux_de(fd_));
  fichier_ = std::tmpfile();
  if (fichier_ == nullptr) throw std::runtime_error("capture : fichier temporaire impossible");
  sauvegarde_ = ::dup(fd_);
  if (sauvegarde_ < 0 || ::dup2(::fileno(fichier_), fd_) < 0) {
    throw std::runtime_error("capture : redirection impossible");
  }
}

CaptureFlux::~CaptureFlux() {
  if (sauvegarde_ >= 0) finir();
}

std::string CaptureFlux::finir() {
  if (sauvegarde_ < 0) return lu_;
  std::fflush(flux_de(fd_));
  ::dup2(sauvegarde_, fd_);
  ::close(sauvegarde_);
  sauvegarde_ = -1;
  std::rewind(fichier_);
  char tampon[4096];
  std::size_t n = 0;
  while ((n = std::fread(tampon, 1, sizeof tampon, fichier_)) > 0) lu_.append(tampon, n);
  std::fclose(fichier_);
  fichier_ = nullptr;
  return lu_;
}

}  // namespace velmora::test
