/*
 * Builds the disposable surroundings of a test: directories, files, environment variables and
 * small executable scripts. The objects change state shared by the whole process (environment,
 * current directory) and put it back in their destructors, so two objects touching the same
 * variable must be nested, the last created being the first destroyed. The HOME and PATH fixtures
 * pair a temporary directory with a variable saver; members are destroyed in reverse order, so the
 * variable is restored before the directory it names is deleted.
 */
#include "outils/fixtures.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace velmora::test {

namespace {

fs::path dossier_tmp_systeme() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset: used as is, it would give a relative path, created under the
  // current directory.
  if (t && *t) return t;
  return "/tmp";
}

}  // namespace

std::string lire_fichier(const fs::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  if (!f) throw std::runtime_error("lecture impossible : " + chemin.string());
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

void ecrire_fichier(const fs::path& chemin, std::string_view contenu) {
  if (chemin.has_parent_path()) fs::create_directories(chemin.parent_path());
  std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("écriture impossible : " + chemin.string());
  f.write(contenu.data(), static_cast<std::streamsize>(contenu.size()));
  if (!f) throw std::runtime_error("écriture impossible : " + chemin.string());
}

DossierTemp::DossierTemp(std::string_view prefixe) {
  std::string modele = (dossier_tmp_systeme() / (std::string(prefixe) + "-XXXXXX")).string();
  // mkdtemp writes the generated suffix over the six X of the buffer, hence the modifiable string
  // and the path stored after the call.
  if (!::mkdtemp(modele.data())) throw std::runtime_error("mkdtemp a échoué : " + modele);
  _chemin = modele;
}

DossierTemp::~DossierTemp() {
  std::error_code ec;
  // Rend les dossiers accessibles avant de supprimer (un test peut en avoir retiré les droits).
  for (auto it = fs::recursive_directory_iterator(_chemin, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // chmod follows links, so symbolic links are skipped to leave their targets alone. The rights
    // are given back before the increment, which is what opens the directory to go down into it.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ec.clear();
  fs::remove_all(_chemin, ec);
}

fs::path DossierTemp::canonique() const { return fs::canonical(_chemin); }

DossierCourant::DossierCourant() : _avant(fs::current_path()) {}

// Delegating saves the old directory first, and since the object then counts as built, its
// destructor runs even if this change throws.
DossierCourant::DossierCourant(const fs::path& dossier) : DossierCourant() { fs::current_path(dossier); }

DossierCourant::~DossierCourant() {
  std::error_code ec;
  fs::current_path(_avant, ec);
}

fs::path EspaceTemp::ecrire(const fs::path& relatif, std::string_view contenu) const {
  fs::path p = racine() / relatif;
  ecrire_fichier(p, contenu);
  return p;
}

std::string EspaceTemp::lire(const fs::path& relatif) const { return lire_fichier(racine() / relatif); }

bool EspaceTemp::existe(const fs::path& relatif) const {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link exists here.
  return fs::exists(fs::symlink_status(racine() / relatif, ec));
}

fs::path EspaceTemp::creer_dossier(const fs::path& relatif) const {
  fs::path p = racine() / relatif;
  fs::create_directories(p);
  return p;
}

VariablesEnv::~VariablesEnv() { restaurer(); }

void VariablesEnv::_retenir(const std::string& nom) {
  // The first value seen wins: after poser("A", "1") then poser("A", "2"), the value restored is
  // the one from before both calls.
  if (_origines.count(nom)) return;
  const char* v = std::getenv(nom.c_str());
  // nullopt records a variable that was absent, which restoring removes instead of setting it to
  // an empty string.
  _origines[nom] = v ? std::optional<std::string>(v) : std::nullopt;
}

void VariablesEnv::poser(const std::string& nom, const std::string& valeur) {
  _retenir(nom);
  ::setenv(nom.c_str(), valeur.c_str(), 1);
}

void VariablesEnv::retirer(const std::string& nom) {
  _retenir(nom);
  ::unsetenv(nom.c_str());
}

void VariablesEnv::restaurer() {
  for (const auto& [nom, v] : _origines) {
    if (v)
      ::setenv(nom.c_str(), v->c_str(), 1);
    else
      ::unsetenv(nom.c_str());
  }
  // Forgetting the origins makes a second call harmless, and a later change saves the value of
  // that moment.
  _origines.clear();
}

HomeTemp::HomeTemp() {
  _env.poser("HOME", _dossier.chemin().string());
  for (const char* n : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) _env.retirer(n);
}

FauxProgrammes::FauxProgrammes() {
  const char* p = std::getenv("PATH");
  std::string path = _dossier.chemin().string();
  // With no previous PATH the colon is left out, because an empty element would mean the current
  // directory.
  if (p && *p) {
    path += ':';
    path += p;
  }
  _env.poser("PATH", path);
}

fs::path FauxProgrammes::creer(const std::string& nom, std::string_view script) const {
  fs::path p = _dossier.chemin() / nom;
  std::string contenu;
  if (script.substr(0, 2) != "#!") contenu = "#!/bin/sh\n";
  contenu += script;
  ecrire_fichier(p, contenu);
  ::chmod(p.c_str(), 0755);
  return p;
}

std::string FauxProgrammes::path() const {
  const char* p = std::getenv("PATH");
  return p ? p : "";
}

}  // namespace velmora::test
