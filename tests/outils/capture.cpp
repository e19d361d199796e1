/*
 * Redirects a standard stream into a temporary file, then restores it and returns the text.
 * _sauvegarde holds the original descriptor and is -1 once restored, which makes finir()
 * repeatable.
 */
#include "outils/capture.hpp"

#include <stdexcept>

#include <unistd.h>

namespace velmora::test {

namespace {
std::FILE* flux_de(int fd) { return fd == 2 ? stderr : stdout; }
}  // namespace

CaptureFlux::CaptureFlux(int fd) : _fd(fd) {
  // Text buffered earlier must leave now, or it would land in the capture.
  std::fflush(flux_de(_fd));
  _fichier = std::tmpfile();
  if (_fichier == nullptr) throw std::runtime_error("capture : fichier temporaire impossible");
  _sauvegarde = ::dup(_fd);
  if (_sauvegarde < 0 || ::dup2(::fileno(_fichier), _fd) < 0) {
    throw std::runtime_error("capture : redirection impossible");
  }
}

CaptureFlux::~CaptureFlux() {
  if (_sauvegarde >= 0) finir();
}

std::string CaptureFlux::finir() {
  if (_sauvegarde < 0) return _lu;
  // Flushed before restoring, or the last captured text would reach the original stream.
  std::fflush(flux_de(_fd));
  ::dup2(_sauvegarde, _fd);
  ::close(_sauvegarde);
  _sauvegarde = -1;
  std::rewind(_fichier);
  char tampon[4096];
  std::size_t n = 0;
  while ((n = std::fread(tampon, 1, sizeof tampon, _fichier)) > 0) _lu.append(tampon, n);
  std::fclose(_fichier);
  _fichier = nullptr;
  return _lu;
}

}  // namespace velmora::test
