// Travail en parallèle sur les chemins d'une marche, résultats rendus dans l'ordre de la marche : une
// marche range les chemins par lots, des fils de travail les traitent, le fil appelant fusionne.
#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "filesystem/operations/parcours.hpp"

namespace velmora::confinement {
class Racine;
}

namespace velmora::parallele {

namespace fs = std::filesystem;

// Une marche : appelle son visiteur sur chaque chemin, dans l'ordre, et s'arrête quand il rend faux.
using Marche = std::function<void(const std::function<bool(const std::string& chemin)>& visiteur)>;
// `travail` s'exécute sur plusieurs fils sur les chemins de `marche`, `fusion` reçoit les résultats sur le
// fil appelant dans l'ordre de la marche et rend faux pour tout arrêter. Tous les fils sont rejoints avant
// le retour. `fils` : nombre de fils de travail (0 : selon la machine ; 1 : tout sur le fil appelant) ;
// `marche` s'exécute sur un fil à elle quand `fils` en permet plusieurs.
// Exceptions : le premier échec dans l'ordre de la marche (du travail, de la fusion ou de la marche
// elle-même), relevé sur le fil appelant.
void traiter_en_ordre(const Marche& marche, const std::function<std::any(const std::string& chemin)>& travail,
                      const std::function<bool(std::any&& resultat)>& fusion, unsigned fils = 0);

// Même travail sur les fichiers de `parcours::_iter_files`.
void parcourir_ordonne_any(const fs::path& root, std::int64_t max_depth,
                           const std::optional<parcours::Extensions>& extensions,
                           const std::function<std::any(const std::string& chemin)>& travail,
                           const std::function<bool(std::any&& resultat)>& fusion, unsigned fils = 0,
                           const confinement::Racine* racine = nullptr);

template <class R, class Travail, class Fusion>
void parcourir_ordonne(const fs::path& root, std::int64_t max_depth,
                       const std::optional<parcours::Extensions>& extensions, Travail&& travail, Fusion&& fusion,
                       unsigned fils = 0, const confinement::Racine* racine = nullptr) {
  parcourir_ordonne_any(
      root, max_depth, extensions, [&](const std::string& chemin) { return std::any(R(travail(chemin))); },
      [&](std::any&& r) { return static_cast<bool>(fusion(std::any_cast<R>(std::move(r)))); }, fils, racine);
}

// Nombre de fils de travail retenu pour `fils` (0 : selon la machine, c'est-à-dire les processeurs permis
// au fil appelant, 16 au plus).
unsigned nombre_fils(unsigned fils);

}  // namespace velmora::parallele
