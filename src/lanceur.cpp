// Point d'entrée du processus : le lanceur de l'application, puis la ligne de commande.
#include <cstdio>
#include <exception>

#include "cli/lancement.hpp"
#include "lanceur/relance.hpp"

int main(int argc, char** argv) {
  try {
    return velmora::lanceur::lancer(argc, argv, velmora::cli::main);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora: %s\n", e.what());
    return 1;
  }
}
