#include "version.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "livraison/installation.hpp"
#include "socle/fichiers.hpp"
#include "socle/processus.hpp"
#include "socle/texte.hpp"

// La version déclarée par la description de construction du projet.
#ifndef VELMORA_VERSION_COMPILEE
#error "VELMORA_VERSION_COMPILEE doit être défini par la construction"
#endif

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

const char* version_compilee() { return VELMORA_VERSION_COMPILEE; }

std::vector<std::string> _fichiers_build() {
  const std::filesystem::path exe = processus::chemin_executable();
  if (exe.empty()) return {};
  // Rien à côté de l'exécutable autonome : une mise à jour ne remplace que lui, et un fichier laissé là
  // annoncerait l'ancienne version ; sa version compilée fait foi.
  if (livraison::est_autonome(exe)) return {};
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
