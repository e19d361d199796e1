#include "version.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "socle/fichiers.hpp"
#include "socle/texte.hpp"

namespace velmora {

namespace {

// Blancs retirés aux bouts, puis tous les « v » minuscules de tête.
std::string nettoyer(std::string_view brut) {
  std::string s = texte::trim(brut);
  std::size_t i = 0;
  while (i < s.size() && s[i] == 'v') ++i;
  return s.substr(i);
}

}  // namespace

#ifndef VELMORA_VERSION_COMPILEE
#error "VELMORA_VERSION_COMPILEE doit venir de la version du projet (CMakeLists.txt)"
#endif

const char* version_compilee() { return VELMORA_VERSION_COMPILEE; }

std::vector<std::string> _fichiers_build() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return {};
  return {(exe.parent_path() / "version_build.txt").string()};
}

std::string version() {
  const char* env = std::getenv("VELMORA_VERSION");
  if (std::string v = nettoyer(env != nullptr ? env : ""); !v.empty()) return v;
  for (const std::string& chemin : _fichiers_build()) {
    std::error_code ec;
    if (std::filesystem::is_directory(chemin, ec)) continue;
    const std::optional<std::string> contenu = fichiers::lire(chemin);
    if (!contenu) continue;
    if (std::string v = nettoyer(*contenu); !v.empty()) return v;
  }
  return version_compilee();
}

}  // namespace velmora
