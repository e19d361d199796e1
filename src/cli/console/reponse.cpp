/*
 * Sends replies and errors to the full-screen session while it is active, and to the standard
 * streams otherwise. The farewell skips that test and goes straight to stdout.
 */
#include "cli/console/reponse.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/console/couleurs.hpp"
#include "cli/console/ecran.hpp"
#include "cli/console/flux.hpp"
#include "cli/console/rendu.hpp"
#include "socle/texte.hpp"

namespace velmora::console {

void show_reply(std::string_view text) {
  Ecran& e = ecran();
  if (e.actif()) {
    e.ajouter_reponse(std::string(text));
    return;
  }
  afficher("");
  // The range binds to a member of the returned temporary, which keeps the whole result alive
  // during the loop, so each view `l` stays readable.
  for (std::string_view l : rendre_reponse(text).lignes) afficher(l);
  afficher("");
}

void show_error(std::string_view exc, std::string_view hint) {
  std::vector<std::string> lignes;
  lignes.push_back(paint("\n  × " + std::string(ERROR_MSG), Colors::RED, Colors::BOLD));
  // Both texts come from the caller, so their control characters are made visible before the
  // colour codes are added around them.
  lignes.push_back(paint("    " + texte::assainir(exc), Colors::RED));
  if (!hint.empty()) lignes.push_back(paint("    → " + texte::assainir(hint), Colors::ACCENT));
  if (ecran().actif()) {
    for (const std::string& l : lignes) afficher(l);
    afficher("");
    return;
  }
  for (const std::string& l : lignes) {
    ecrire_flux(stderr, l);
    ecrire_flux(stderr, "\n");
  }
  ecrire_flux(stderr, "\n");
  vider_flux(stderr);
}

void show_farewell() {
  std::string t = "\n";
  t += paint("  " + std::string(FAREWELL), Colors::INK, Colors::ITALIC);
  t += "\n";
  t += paint("  ─── Velmora ───", Colors::DIM);
  t += "\n\n";
  ecrire_flux(stdout, t);
  vider_flux(stdout);
}

}  // namespace velmora::console
