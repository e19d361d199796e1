/*
 * Fills missing environment variables from the nearest `.env` file, going up from the current
 * directory. `load_env` hands the first regular file among the candidates to `_parse_env_file` and
 * stops there, so files are not merged. Variables already set win over the file. Since setenv must
 * not run while another thread reads the environment, the load belongs before threads start.
 */
#include "environnement.hpp"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <system_error>

#include "socle/fichiers.hpp"
#include "socle/processus.hpp"
#include "socle/texte.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Clé de comparaison d'un candidat : son chemin aux liens résolus autant que le chemin existe.
fs::path cle(const fs::path& candidat) {
  try {
    return fichiers::resoudre(candidat);
  } catch (const std::exception&) {
    // A path that cannot be resolved is compared as it stands, so the walk goes on.
    return candidat;
  }
}

bool cle_refusee(std::string_view cle) {
  for (auto c : CLES_ENV_REFUSEES)
    if (c == cle) return true;
  return false;
}

// Clé valide : une fois les « _ » retirés, non vide et faite de lettres ou de caractères numériques.
bool cle_valide(const std::string& k) {
  // "A_1" passes; "A-B", "_" and the empty key do not.
  bool vu = false;
  for (char32_t cp : texte::decoder(k)) {
    if (cp == U'_') continue;
    if (!texte::est_alphanumerique(cp)) return false;
    vu = true;
  }
  return vu;
}

}  // namespace

fs::path _product_env() {
  const fs::path exe = processus::chemin_executable();
  return exe.parent_path() / ".env";
}

std::vector<fs::path> _candidate_env_files() {
  const fs::path ignore = _product_env();
  std::error_code ec;
  fs::path dossier = fs::canonical(fs::current_path(), ec);
  if (ec) dossier = fs::current_path();
  std::vector<fs::path> liste;
  std::set<fs::path> vues;
  while (true) {
    fs::path candidat = dossier / ".env";
    fs::path k = cle(candidat);
    if (k != ignore && vues.insert(k).second) liste.push_back(candidat);
    // Tested after the root's own candidate is added. The parent of the root is the root itself,
    // so without this exit the loop would not end.
    if (dossier == dossier.root_path() || !dossier.has_relative_path()) break;
    dossier = dossier.parent_path();
  }
  return liste;
}

void _parse_env_file(const fs::path& path) {
  std::optional<std::string> contenu = fichiers::lire(path);
  if (!contenu || !texte::utf8_valide(*contenu)) return;
  std::set<std::string> signalees;
  for (const std::string& brute : texte::lignes(*contenu)) {
    std::string ligne = texte::trim(brute);
    if (ligne.empty() || ligne[0] == '#') continue;
    if (ligne.rfind("export ", 0) == 0) ligne = texte::trim(std::string_view(ligne).substr(7));
    // The first "=" separates: "A=b=c" gives key A and value "b=c".
    const auto egal = ligne.find('=');
    if (egal == std::string::npos) continue;
    const std::string k = texte::trim(std::string_view(ligne).substr(0, egal));
    std::string v = texte::trim(std::string_view(ligne).substr(egal + 1));
    if (!cle_valide(k)) continue;
    // The length test keeps a lone quote from counting as a pair.
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == '\'' || v.front() == '"'))
      v = v.substr(1, v.size() - 2);
    // Une valeur qui contient NUL ne peut pas entrer dans l'environnement : ligne passée.
    if (v.find('\0') != std::string::npos || k.find('\0') != std::string::npos) continue;
    // Comes before the refusal, so a refused key already set gives no message. When a key is
    // repeated in the file, its first accepted line wins.
    if (std::getenv(k.c_str()) != nullptr) continue;
    if (cle_refusee(k)) {
      if (signalees.insert(k).second)
        std::fprintf(stderr,
                     "Fichier .env : %s ignoré (réglage de sûreté ou d'identifiants, à poser dans "
                     "l'environnement).\n",
                     k.c_str());
      continue;
    }
    ::setenv(k.c_str(), v.c_str(), 0);
  }
}

std::optional<fs::path> load_env() {
  if (_LOADED.load()) return std::nullopt;
  for (const fs::path& candidat : _candidate_env_files()) {
    std::error_code ec;
    if (fs::is_regular_file(candidat, ec) && !ec) {
      _parse_env_file(candidat);
      // Set after the parsing: if that throws, a later call tries again.
      _LOADED = true;
      return candidat;
    }
  }
  _LOADED = true;
  return std::nullopt;
}

}  // namespace velmora
