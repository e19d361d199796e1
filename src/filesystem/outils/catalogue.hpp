// Les outils de fichiers, une ligne chacun : son nom, s'il change des fichiers, le titre de sa trace,
// si son travail dans le dossier scratch se trace, et son constructeur. Tout ce qui les énumère en
// est tiré : le jeu complet et celui de lecture seule (`adaptateurs`), les outils que la lecture
// seule refuse (`OUTILS_MUTATION`), ceux dont la compaction garde un aperçu, les titres et les
// traces masquées de la console. En-tête sans dépendance : les couches qui n'ont besoin que des
// noms le lisent sans rien tirer des outils eux-mêmes.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

namespace velmora {
struct Outil;
}

namespace velmora::adaptateurs {

class Ancre;
struct OptionsOutilsFichiers;

using AncrePtr = std::shared_ptr<const Ancre>;
// Construit l'outil sur la racine de `ancre`, avec les réglages du jeu.
using Fabrique = std::shared_ptr<const Outil> (*)(const AncrePtr& ancre, const OptionsOutilsFichiers& o);

// Les constructeurs (adaptateurs.cpp).
std::shared_ptr<const Outil> outil_tree(const AncrePtr&, const OptionsOutilsFichiers&);
std::shared_ptr<const Outil> outil_find(const AncrePtr&, const OptionsOutilsFichiers&);
std::shared_ptr<const Outil> outil_grep(const AncrePtr&, const OptionsOutilsFichiers&);
std::shared_ptr<const Outil> outil_read(const AncrePtr&, const OptionsOutilsFichiers&);
std::shared_ptr<const Outil> outil_edit(const AncrePtr&, const OptionsOutilsFichiers&);
std::shared_ptr<const Outil> outil_write(const AncrePtr&, const OptionsOutilsFichiers&);
std::shared_ptr<const Outil> outil_mkdir(const AncrePtr&, const OptionsOutilsFichiers&);
std::shared_ptr<const Outil> outil_ls(const AncrePtr&, const OptionsOutilsFichiers&);
std::shared_ptr<const Outil> outil_run(const AncrePtr&, const OptionsOutilsFichiers&);
std::shared_ptr<const Outil> outil_search(const AncrePtr&, const OptionsOutilsFichiers&);

struct OutilFichier {
  std::string_view nom;
  // Change le disque (fichiers, ou commande lancée) : refusé en lecture seule, absent de son jeu ;
  // un outil qui ne fait que lire garde un aperçu de son résultat à la compaction.
  bool mutation;
  std::string_view titre;  // titre de sa trace dans la console
  bool scratch_masque;     // son travail dans le dossier scratch n'est pas tracé
  Fabrique fabrique;
};

// Dans l'ordre d'enregistrement.
inline constexpr std::array<OutilFichier, 10> OUTILS_FICHIERS{{
    {"tree", false, "Exploration", true, outil_tree},
    {"find", false, "Exploration", true, outil_find},
    {"grep", false, "Recherche", true, outil_grep},
    {"read", false, "Lecture", true, outil_read},
    {"edit", true, "Modification", true, outil_edit},
    {"write", true, "Écriture", true, outil_write},
    {"mkdir", true, "Dossier", true, outil_mkdir},
    {"ls", false, "Exploration", true, outil_ls},
    {"run", true, "Commande", false, outil_run},
    {"search", false, "Recherche", false, outil_search},
}};

// Noms des outils dont le champ `Champ` vaut `valeur`, dans l'ordre de la table.
template <bool OutilFichier::*Champ, bool valeur = true>
constexpr auto noms_outils_fichiers() {
  constexpr std::size_t n = [] {
    std::size_t k = 0;
    for (const OutilFichier& o : OUTILS_FICHIERS) k += o.*Champ == valeur;
    return k;
  }();
  std::array<std::string_view, n> r{};
  std::size_t i = 0;
  for (const OutilFichier& o : OUTILS_FICHIERS)
    if (o.*Champ == valeur) r[i++] = o.nom;
  return r;
}

}  // namespace velmora::adaptateurs
