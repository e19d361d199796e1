/*
 * Matches a normalised name against the cloud list, exactly or up to a ":" tag: "glm-5.2:x"
 * matches, "glm-5.2x" does not.
 */
#include "agent/catalogue.hpp"

#include <string>

#include "socle/texte.hpp"

namespace velmora {

bool est_catalogue_cloud(std::optional<std::string_view> nom) {
  const std::string n = texte::minuscules(texte::trim(nom.value_or("")));
  if (n.empty()) return false;
  for (std::string_view entree : MODELES_CLOUD) {
    if (n == entree) return true;
    if (n.size() > entree.size() && n.compare(0, entree.size(), entree) == 0 && n[entree.size()] == ':')
      return true;
  }
  return false;
}

}  // namespace velmora
