// Confinement des opérations à l'espace de travail : chaque chemin est résolu une fois, jugé (dans
// l'espace, hors de la partie réservée de `.velmora`), puis ouvert sous la racine tenue sans suivre
// aucun lien, pour qu'un lien glissé entre le contrôle et l'ouverture ne mène jamais ailleurs.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "socle/fichiers.hpp"

namespace velmora::confinement {

namespace fs = std::filesystem;

// Chemin qui sort de l'espace de travail. `what()` : le chemin résolu.
class HorsEspace : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Chemin dans la partie réservée de `.velmora` (tout sauf `.velmora/scratch`). `what()` : le chemin résolu.
class Reserve : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Vrai quand `rel` (relatif à la racine, « / » entre les segments) est `.velmora` ou dessous, hors de
// `.velmora/scratch` ; le premier segment est comparé sans casse (un disque insensible à la casse y mène).
bool est_reserve(std::string_view rel);

// La racine d'une opération, ouverte pour sa durée.
// Confinée : racine = l'espace de travail ; tout chemin qui en sort est refusé. Libre : racine = « / »,
// rien n'est refusé (opérations lancées par l'utilisateur lui-même), mais l'ouverture se fait de même.
class Racine {
 public:
  // `espace` : l'espace de travail (absolu, liens résolus) pour une racine confinée ; absent : libre.
  explicit Racine(const std::optional<fs::path>& espace);
  const fs::path& chemin() const { return _chemin; }
  int fd() const { return _fd.fd; }

  // Relatif de `resolu` (absolu, liens résolus) sous la racine. `refuser_reserve` : la partie
  // réservée de `.velmora` est refusée aussi (racine confinée seulement).
  // Exceptions : HorsEspace, Reserve.
  std::string relatif(const fs::path& resolu, bool refuser_reserve = false) const;
  // Ouvre `resolu` sous la racine sans suivre aucun lien (voir fichiers::ouvrir_sous) ; -1 avec errno.
  // Exceptions : celles de `relatif`.
  int ouvrir(const fs::path& resolu, int drapeaux, unsigned mode = 0, bool refuser_reserve = false) const;
  // Ouvre un fichier rencontré par une marche (`chemin` absolu sous la racine, sans lien sauf peut-être
  // le dernier composant) : un lien est résolu et, la racine confinée, suivi seulement quand sa cible
  // reste dans l'espace et hors de la partie réservée de `.velmora`. -1 avec errno sinon (EXDEV : refusé).
  int ouvrir_entree(const std::string& chemin, int drapeaux) const;
  // Vrai quand le lien `chemin` peut être suivi par une marche (voir `ouvrir_entree`) ; `resolu` reçoit
  // sa cible. Ne lève jamais.
  bool lien_permis(const std::string& chemin, fs::path& resolu) const;

 private:
  bool _confinee;
  fs::path _chemin;
  fichiers::Fd _fd{-1};
};

}  // namespace velmora::confinement
