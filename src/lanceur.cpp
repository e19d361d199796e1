// Point d'entrée du processus : le lanceur de l'application, puis la ligne de commande.
#include <cstdio>
#include <exception>
#include <string>

#include "cli/lancement.hpp"
#include "lanceur/descripteurs.hpp"
#include "lanceur/relance.hpp"
#include "socle/erreurs_systeme.hpp"
#include "socle/texte.hpp"

int main(int argc, char** argv) {
  velmora::lanceur::ouvrir_descripteurs_standard();
  try {
    return velmora::lanceur::lancer(argc, argv, velmora::cli::main);
  } catch (const std::exception& e) {
    // Le texte d'une exception peut venir de dehors (serveur, fichier) : assaini, cause système en français.
    const std::string ligne = velmora::texte::assainir(velmora::erreurs_systeme::message(e));
    std::fprintf(stderr, "velmora: %s\n", ligne.c_str());
    return 1;
  }
}
