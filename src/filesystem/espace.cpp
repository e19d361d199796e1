/*
 * Picks the workspace root from the argument, the environment variable or the current directory,
 * in that order, and passes the choice to `resoudre::resolve`.
 */
#include "filesystem/espace.hpp"

#include <cstdlib>

#include "filesystem/operations/resoudre.hpp"

namespace velmora::espace {

std::filesystem::path detect(const std::optional<std::filesystem::path>& path) {
  if (path && !path->empty()) return resoudre::resolve(*path);
  const char* variable = std::getenv("VELMORA_WORKSPACE");
  if (variable != nullptr && *variable != '\0') return resoudre::resolve(variable);
  return resoudre::resolve(".");
}

}  // namespace velmora::espace
