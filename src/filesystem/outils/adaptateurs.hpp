// Closures LLM ancrées sur le workspace (explorer, lire, modifier, lancer).
// Les dix outils de fichiers de l'agent : chacun teste ses chemins contre la racine, appelle une opération
// de l'espace de travail, de l'exécuteur de commandes ou de l'index, et rend un texte JSON d'une ligne
// dont les chemins sont relatifs à la racine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "socle/json.hpp"

#include "agent/outil.hpp"

namespace velmora::adaptateurs {

namespace fs = std::filesystem;
using Valeur = json::Valeur;

// Réglages d'un jeu d'outils, figés à sa création.
struct OptionsOutilsFichiers {
  bool read_only = false;                      // les six outils de lecture seulement
  std::optional<bool> sandbox = std::nullopt;  // absent : l'exécuteur décide
  bool sandbox_network = true;
  std::optional<std::string> sandbox_backend = std::nullopt;  // absent : choix automatique
};

// Noms des outils, dans l'ordre d'enregistrement, et ceux du jeu en lecture seule.
extern const std::vector<std::string> NOMS_OUTILS;
extern const std::vector<std::string> NOMS_LECTURE;

// Indice d'un arbre coupé.
extern const char* const INDICE_ARBRE;

// Les fonctions privées partagées par les outils d'un jeu : tests et affichage des chemins par
// rapport à la racine `base`.
class Ancre {
 public:
  explicit Ancre(fs::path base) : base(std::move(base)) {}
  const fs::path base;

  // Vrai quand `chemin` (liens résolus) est la racine ou se trouve sous elle, segment par segment.
  bool _inclus(const fs::path& chemin) const;
  // Texte de refus {"error": "hors du workspace", "path": chemin} quand `chemin` sort de la racine ;
  // absent sinon. Exceptions : celles de la résolution (dossier personnel introuvable…).
  std::optional<std::string> _hors(const std::string& chemin) const;
  // Texte de refus quand `chemin` (déjà dans la racine) vise `.velmora` ou son contenu hors de
  // `.velmora/scratch/` : les outils qui écrivent n'y touchent jamais. Absent sinon.
  std::optional<std::string> _reserve(const std::string& chemin) const;
  // Forme montrée au modèle : relative à la racine (« . » pour elle) quand le chemin y est, sinon inchangée.
  std::string _relatif(const std::string& chemin) const;
  // Réécrit en place, par `_relatif`, les valeurs texte de path, root, written, edited et le `path` de
  // chaque élément de `matches` ; rend `data`.
  Valeur& _raccourcir(Valeur& data) const;
};

// Normalise un argument `where` : liste → éléments joints par « , » ; valeur non réglée (absente, faux,
// texte vide, 0) → « . » ; autre valeur → sa forme texte, sans rognage.
std::string _where(const Valeur& where);

// Les outils d'une racine : dix (ou six en lecture seule), dans l'ordre d'enregistrement.
// Entrées : `workspace` (absent ou vide : VELMORA_WORKSPACE, puis le dossier courant ; « ~ » développé,
//   liens résolus) ; les réglages. Rien n'est touché sur le disque.
std::vector<OutilPtr> outils_fichiers(const std::optional<fs::path>& workspace = std::nullopt,
                                      const OptionsOutilsFichiers& o = {});

}  // namespace velmora::adaptateurs
