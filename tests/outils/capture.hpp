// Capture de la sortie standard ou de l'erreur standard d'un test : le descripteur est redirigé
// vers un fichier temporaire jusqu'à `finir()` (ou la destruction), puis rendu tel qu'il était.
#pragma once

#include <cstdio>
#include <string>

namespace velmora::test {

class CaptureFlux {
 public:
  // `fd` : 1 (sortie standard) ou 2 (erreur standard). Exceptions : std::runtime_error.
  explicit CaptureFlux(int fd);
  ~CaptureFlux();
  CaptureFlux(const CaptureFlux&) = delete;
  CaptureFlux& operator=(const CaptureFlux&) = delete;

  // Rend le descripteur d'origine et rend les octets écrits pendant la capture.
  std::string finir();

 private:
  int _fd;
  int _sauvegarde = -1;
  std::FILE* _fichier = nullptr;
  std::string _lu;
};

}  // namespace velmora::test
