// Lanceur de l'application.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/distribution.hpp"
#include "environnement.hpp"
#include "version.hpp"

int main(int argc, char** argv) {
  velmora::load_env();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const std::optional<int> statut = velmora::distribution::essayer_commande(args)) return *statut;
  std::printf("velmora %s\n", velmora::version_compilee());
  return 0;
}
