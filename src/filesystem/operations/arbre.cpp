/*
 * Draws a directory as indented text lines, depth first, under a depth limit and a line limit.
 * explore_tree resolves the root, clamps both limits, writes the root line, then hands over to a
 * recursive drawer that lists each directory just before drawing it. All levels append to one
 * shared list of lines, so its size is the budget used so far. The confinement object must outlive
 * the drawer, which holds it by reference.
 */
#include "filesystem/operations/arbre.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "filesystem/operations/confinement.hpp"
#include "filesystem/operations/parcours.hpp"
#include "filesystem/operations/resoudre.hpp"
#include "socle/fichiers.hpp"
#include "socle/texte.hpp"

namespace velmora::arbre {

namespace fs = std::filesystem;

namespace {

// A link to a directory has dossier true and entre false: it sorts among the directories, but gets
// no trailing slash and is not entered, so a link cycle cannot cause endless recursion.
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

// Enfants retenus d'un dossier (ouvert sous la racine sans suivre de lien), triés ; faux quand le
// dossier ne peut être lu. Un lien que la racine ne permet pas de suivre n'est pas un dossier.
bool enfants(const confinement::Racine& racine, const std::string& chemin, std::vector<Enfant>& sortie) {
  sortie.clear();
  int ouvert = -1;
  try {
    ouvert = racine.ouvrir(chemin, O_RDONLY | O_DIRECTORY);
  } catch (const std::exception&) {
    return false;
  }
  if (ouvert < 0) return false;
  fichiers::Fd fd(ouvert);
  const bool lu = fichiers::parcourir_liste(fichiers::liste_de(fd.fd), [&](int d, const dirent& e) {
    const std::string nom = e.d_name;
    if (parcours::nom_ignore(nom)) return true;
    Enfant enfant;
    enfant.nom = nom;
    enfant.cle = minuscules_nom(nom);
    if (e.d_type == DT_DIR) {
      enfant.dossier = enfant.entre = true;
    } else if (e.d_type != DT_REG) {
      // Reached for links and for file systems that report no entry type. The entry itself is
      // examined first, without following it, so that a link is not mistaken for its target.
      struct stat lst {};
      if (::fstatat(d, e.d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(lst.st_mode)) {
          fs::path cible;
          struct stat st {};
          // Permission is checked before stat touches the target. A refused or dangling link stays
          // in the list, sorted with the files.
          enfant.dossier = racine.lien_permis(chemin == "/" ? "/" + nom : chemin + "/" + nom, cible) &&
                           ::stat(cible.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        } else {
          enfant.dossier = enfant.entre = S_ISDIR(lst.st_mode);
        }
      }
    }
    sortie.push_back(std::move(enfant));
    return true;
  });
  if (!lu) {
    // A listing that failed midway is dropped whole, so the caller never draws a partial
    // directory.
    sortie.clear();
    return false;
  }
  // Names that differ only by case have equal keys and keep the order in which they were read.
  std::stable_sort(sortie.begin(), sortie.end(), [](const Enfant& a, const Enfant& b) {
    if (a.dossier != b.dossier) return a.dossier;
    return a.cle < b.cle;
  });
  return true;
}

struct Dessin {
  const confinement::Racine& racine;
  std::vector<std::string> lignes;
  std::int64_t max_depth;
  std::size_t max_entries;

  void dessiner(const std::string& chemin, std::int64_t profondeur, const std::string& prefixe) {
    // The root's children are drawn at depth 0, so max_depth 0 still shows one level and max_depth
    // 2 shows three.
    if (lignes.size() >= max_entries || profondeur > max_depth) return;
    std::vector<Enfant> liste;
    if (!enfants(racine, chemin, liste)) return;
    const std::size_t budget = max_entries > lignes.size() ? max_entries - lignes.size() : 0;
    // Cutting before the loop lets the last kept child take the closing corner. With a limit of 10
    // and only the root line written, 12 children are cut to 9 and the ninth gets it.
    if (liste.size() > budget) liste.resize(budget);
    for (std::size_t i = 0; i < liste.size(); ++i) {
      // Checked again for each child because drawing an earlier sibling's subtree may have used up
      // the budget.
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
  const confinement::Racine limite(args.confine ? std::optional<fs::path>(fichiers::resoudre(
                                                      args.base ? *args.base : fs::current_path()))
                                                : std::nullopt);
  limite.relatif(racine);
  if (!parcours::_safe_is_dir(racine)) return Valeur{{"error", "répertoire introuvable: " + racine.native()}};
  Dessin d{limite, {}, 0, 0};
  d.max_depth = parcours::_clamp_int(args.max_depth, 5, 0, 8);
  d.max_entries = static_cast<std::size_t>(parcours::_clamp_int(args.max_entries, 250, 10, 400));
  const std::string nom = racine.filename().native();
  // The root line counts towards max_entries. The file name of "/" is empty, hence the special
  // case.
  d.lignes.push_back(nom.empty() ? "/" : nom + "/");
  d.dessiner(racine.native(), 0, "");
  Valeur r = Valeur::object();
  r["root"] = racine.native();
  r["tree"] = texte::joindre(d.lignes, "\n");
  // True as soon as the limit is reached, even when the last entry lands exactly on it.
  r["truncated"] = d.lignes.size() >= d.max_entries;
  return r;
}

}  // namespace velmora::arbre
