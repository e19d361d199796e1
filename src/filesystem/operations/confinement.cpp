#include "filesystem/operations/confinement.hpp"

#include <fcntl.h>

#include <cerrno>

#include "socle/texte.hpp"

namespace velmora::confinement {

bool est_reserve(std::string_view rel) {
  const std::size_t barre = rel.find('/');
  const std::string_view premier = rel.substr(0, barre);
  if (texte::minuscules(premier) != ".velmora") return false;
  if (barre == std::string_view::npos) return true;
  std::string_view reste = rel.substr(barre + 1);
  while (!reste.empty() && reste.front() == '/') reste.remove_prefix(1);
  const std::string_view second = reste.substr(0, reste.find('/'));
  return second != "scratch";
}

Racine::Racine(const std::optional<fs::path>& espace)
    : _confinee(espace.has_value()), _chemin(espace ? *espace : fs::path("/")) {
  _fd.fd = ::open(_chemin.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::string Racine::relatif(const fs::path& resolu, bool refuser_reserve) const {
  if (!fichiers::est_sous(resolu, _chemin)) throw HorsEspace(resolu.string());
  std::string rel = resolu.lexically_relative(_chemin).generic_string();
  if (rel == ".") rel.clear();
  if (_confinee && refuser_reserve && est_reserve(rel)) throw Reserve(resolu.string());
  return rel;
}

int Racine::ouvrir(const fs::path& resolu, int drapeaux, unsigned mode, bool refuser_reserve) const {
  const std::string rel = relatif(resolu, refuser_reserve);
  if (_fd.fd < 0) {
    errno = ENOENT;
    return -1;
  }
  return fichiers::ouvrir_sous(_fd.fd, rel, drapeaux, mode);
}

bool Racine::lien_permis(const std::string& chemin, fs::path& resolu) const {
  try {
    resolu = fichiers::resoudre(chemin);
    if (!_confinee) return true;
    if (!fichiers::est_sous(resolu, _chemin)) return false;
    return !est_reserve(resolu.lexically_relative(_chemin).generic_string());
  } catch (const std::exception&) {
    return false;
  }
}

int Racine::ouvrir_entree(const std::string& chemin, int drapeaux) const {
  if (_fd.fd < 0) {
    errno = ENOENT;
    return -1;
  }
  try {
    const int fd = fichiers::ouvrir_sous(_fd.fd, relatif(chemin), drapeaux);
    if (fd >= 0 || errno != ELOOP) return fd;
    // Un lien (celui de l'entrée, ou un lien glissé depuis la marche) : sa cible est jugée à son tour.
    fs::path cible;
    if (!lien_permis(chemin, cible)) {
      errno = EXDEV;
      return -1;
    }
    return fichiers::ouvrir_sous(_fd.fd, relatif(cible), drapeaux);
  } catch (const HorsEspace&) {
    errno = EXDEV;
    return -1;
  }
}

}  // namespace velmora::confinement
