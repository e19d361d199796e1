#include "socle/processus.hpp"

#include <cerrno>
#include <csignal>

#include <unistd.h>

extern char** environ;

namespace velmora::processus {

Environnement environnement_courant() {
  Environnement env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view ligne(*e);
    auto egal = ligne.find('=');
    if (egal == std::string_view::npos) continue;
    env.emplace(std::string(ligne.substr(0, egal)), std::string(ligne.substr(egal + 1)));
  }
  return env;
}

std::optional<std::string> chercher_programme(const std::string& programme, const Environnement* env) {
  if (programme.empty()) return std::nullopt;
  if (programme.find('/') != std::string::npos) {
    if (::access(programme.c_str(), X_OK) == 0) return programme;
    return std::nullopt;
  }
  std::string path;
  if (env) {
    auto it = env->find("PATH");
    if (it != env->end()) path = it->second;
    else path = "/usr/local/bin:/usr/bin:/bin";
  } else {
    const char* p = ::getenv("PATH");
    path = p ? p : "/usr/local/bin:/usr/bin:/bin";
  }
  std::size_t debut = 0;
  while (debut <= path.size()) {
    auto fin = path.find(':', debut);
    if (fin == std::string::npos) fin = path.size();
    std::string dossier = path.substr(debut, fin - debut);
    if (dossier.empty()) dossier = ".";
    std::string candidat = dossier + "/" + programme;
    if (::access(candidat.c_str(), X_OK) == 0) return candidat;
    debut = fin + 1;
  }
  return std::nullopt;
}

void tuer_groupe(pid_t pgid, int signal) {
  if (pgid > 0) ::kill(-pgid, signal);
}

}  // namespace velmora::processus
