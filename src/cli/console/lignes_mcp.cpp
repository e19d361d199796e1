/*
 * Builds console lines by concatenation, adding no newline.
 */
#include "cli/console/lignes_mcp.hpp"

#include "cli/console/couleurs.hpp"
#include "socle/texte.hpp"

namespace velmora::console {

std::string ligne_avertissement_mcp(std::string_view avertissement, bool plain) {
  // The std::string copy is what lets + join the text to the prefix, a const char*.
  return (plain ? "" : "  ") + std::string(avertissement);
}

std::string ligne_erreur_serveur(std::string_view serveur, std::string_view ligne) {
  return "  " + paint(texte::assainir(serveur) + " │", C::DIM) + " " + std::string(ligne);
}

}  // namespace velmora::console
