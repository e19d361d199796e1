/*
 * Turns resolved paths into paths relative to one root directory and opens them from a descriptor
 * held on that root. Without a workspace the root is "/" and the reserved-directory rule is off.
 * Both opening methods go through the same relative-path computation, which throws for a path
 * outside the root; the one for directory entries turns that into EXDEV and judges a link's target
 * before following it.
 */
#include "filesystem/operations/confinement.hpp"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "socle/texte.hpp"

namespace velmora::confinement {

// The first component is compared without case, "scratch" exactly: ".VELMORA//scratch/x" is
// allowed, while ".velmora", ".velmora/" and ".velmora/Scratch" are reserved. An empty path, the
// root itself, is not.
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
  // A failure does not throw here: the descriptor stays negative and later openings return -1 with
  // ENOENT.
  _fd.fd = ::open(_chemin.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

namespace {

// Le relatif de `chemin` sous `racine` lu directement dans le texte, dans le cas courant d'une marche :
// `chemin` prolonge `racine` par des composants simples (ni vide, ni « . », ni « .. »). Absent hors de ce
// cas : la lecture générale décide.
std::optional<std::string_view> relatif_simple(std::string_view chemin, std::string_view racine) {
  if (racine.empty() || (racine.size() > 1 && racine.back() == '/') || racine.find("//") != std::string_view::npos ||
      racine.find("/./") != std::string_view::npos || racine.find("/../") != std::string_view::npos)
    return std::nullopt;
  if (!chemin.starts_with(racine)) return std::nullopt;
  std::string_view rel = chemin.substr(racine.size());
  if (racine != "/") {
    // Stops a sibling sharing the prefix: under "/srv/app", "/srv/application/x" leaves
    // "lication/x", which has no leading slash.
    if (rel.empty() || rel.front() != '/') return std::nullopt;
    rel.remove_prefix(1);
  }
  if (rel.empty() || rel.front() == '/' || rel.back() == '/') return std::nullopt;
  for (std::size_t i = 0; i <= rel.size();) {
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    const std::string_view c = rel.substr(i, j - i);
    if (c.empty() || c == "." || c == "..") return std::nullopt;
    i = j + 1;
  }
  return rel;
}

}  // namespace

std::string Racine::relatif(const fs::path& resolu, bool refuser_reserve) const {
  std::string rel;
  if (const auto simple = relatif_simple(resolu.native(), _chemin.native())) {
    rel = *simple;
  } else {
    if (!fichiers::est_sous(resolu, _chemin)) throw HorsEspace(resolu.string());
    rel = resolu.lexically_relative(_chemin).generic_string();
  }
  // The root itself comes out of the general route as "."; callers get an empty string instead.
  if (rel == ".") rel.clear();
  if (_confinee && refuser_reserve && est_reserve(rel)) throw Reserve(resolu.string());
  return rel;
}

int Racine::ouvrir(const fs::path& resolu, int drapeaux, unsigned mode, bool refuser_reserve) const {
  // Computed before the descriptor check, so a refused path throws even when the root could not be
  // opened.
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
    // A target that cannot be resolved counts as forbidden.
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
    // Only ELOOP leads to the link check; other failures keep their errno.
    if (fd >= 0 || errno != ELOOP) return fd;
    // Un lien (celui de l'entrée, ou un lien glissé depuis la marche) : sa cible est jugée à son tour.
    fs::path cible;
    if (!lien_permis(chemin, cible)) {
      errno = EXDEV;
      return -1;
    }
    // Opens the resolved target, not the link, and only once: a second failure is returned as is.
    return fichiers::ouvrir_sous(_fd.fd, relatif(cible), drapeaux);
  } catch (const HorsEspace&) {
    errno = EXDEV;
    return -1;
  }
}

}  // namespace velmora::confinement
