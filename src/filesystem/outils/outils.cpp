/*
 * Wraps the ordered tool list for one root in a new registry, returned by value.
 */
#include "filesystem/outils/outils.hpp"

namespace velmora {

Tools filesystem_tools(const std::optional<std::filesystem::path>& workspace,
                       const adaptateurs::OptionsOutilsFichiers& o) {
  return Tools(adaptateurs::outils_fichiers(workspace, o));
}

}  // namespace velmora
