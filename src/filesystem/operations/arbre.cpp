#include "filesystem/operations/arbre.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "filesystem/operations/parcours.hpp"
#include "filesystem/operations/resoudre.hpp"
#include "socle/texte.hpp"

namespace velmora::arbre {

namespace fs = std::filesystem;

namespace {

struct Enfant {
  std::string nom;
  std::string cle;       // nom en minuscules
  bool dossier = false;  // test de dossier qui suit les liens
  bool entre = false;    // vrai dossier (pas un lien) : on y descend
};

std::string minuscules_nom(const std::string& nom) {
  bool ascii = true;
  for (unsigned char c : nom) ascii = ascii && c < 0x80;
  if (!ascii) return texte::minuscules(nom);
  std::string r = nom;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// Enfants retenus d'un dossier, triés ; faux quand le dossier ne peut être lu.
bool enfants(const std::string& chemin, std::vector<Enfant>& sortie) {
  sortie.clear();
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string nom = e->d_name;
    if (nom == "." || nom == ".." || parcours::nom_ignore(nom)) continue;
    Enfant enfant;
    enfant.nom = nom;
    enfant.cle = minuscules_nom(nom);
    if (e->d_type == DT_DIR) {
      enfant.dossier = enfant.entre = true;
    } else if (e->d_type != DT_REG) {
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0) enfant.dossier = S_ISDIR(st.st_mode);
      struct stat lst {};
      enfant.entre =
          enfant.dossier && ::fstatat(::dirfd(d), e->d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(lst.st_mode);
    }
    sortie.push_back(std::move(enfant));
    errno = 0;
  }
  const bool erreur = errno != 0;
  ::closedir(d);
  if (erreur) {
    sortie.clear();
    return false;
  }
  std::stable_sort(sortie.begin(), sortie.end(), [](const Enfant& a, const Enfant& b) {
    if (a.dossier != b.dossier) return a.dossier;
    return a.cle < b.cle;
  });
  return true;
}

struct Dessin {
  std::vector<std::string> lignes;
  std::int64_t max_depth;
  std::size_t max_entries;

  void dessiner(const std::string& chemin, std::int64_t profondeur, const std::string& prefixe) {
    if (lignes.size() >= max_entries || profondeur > max_depth) return;
    std::vector<Enfant> liste;
    if (!enfants(chemin, liste)) return;
    const std::size_t budget = max_entries > lignes.size() ? max_entries - lignes.size() : 0;
    if (liste.size() > budget) liste.resize(budget);
    for (std::size_t i = 0; i < liste.size(); ++i) {
      if (lignes.size() >= max_entries) return;
      const bool dernier = i + 1 == liste.size();
      const Enfant& e = liste[i];
      lignes.push_back(prefixe + (dernier ? "└── " : "├── ") + e.nom + (e.entre ? "/" : ""));
      if (e.entre) {
        const std::string sous = chemin == "/" ? "/" + e.nom : chemin + "/" + e.nom;
        dessiner(sous, profondeur + 1, prefixe + (dernier ? "    " : "│   "));
      }
    }
  }
};

}  // namespace

Valeur explore_tree(const ArgsArbre& args) {
  const fs::path racine = resoudre::resolve(args.root.empty() ? "." : args.root, args.base);
  if (!parcours::_safe_is_dir(racine)) return Valeur{{"error", "répertoire introuvable: " + racine.native()}};
  Dessin d;
  d.max_depth = parcours::_clamp_int(args.max_depth, 5, 0, 8);
  d.max_entries = static_cast<std::size_t>(parcours::_clamp_int(args.max_entries, 250, 10, 400));
  const std::string nom = racine.filename().native();
  d.lignes.push_back(nom.empty() ? "/" : nom + "/");
  d.dessiner(racine.native(), 0, "");
  Valeur r = Valeur::object();
  r["root"] = racine.native();
  r["tree"] = texte::joindre(d.lignes, "\n");
  r["truncated"] = d.lignes.size() >= d.max_entries;
  return r;
}

}  // namespace velmora::arbre
