// Lanceur de l'application.
#include <cstdio>

#include "version.hpp"

int main(int, char**) {
  std::printf("velmora %s\n", velmora::version_compilee());
  return 0;
}
