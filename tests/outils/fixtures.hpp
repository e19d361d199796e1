// Fixtures des tests : dossiers temporaires, espace de travail, HOME, variables d'environnement
// et dossier de faux programmes en tête du PATH. Chaque objet défait ce qu'il a fait à sa destruction.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::test {

namespace fs = std::filesystem;

// Dossier temporaire unique (sous $TMPDIR ou /tmp), supprimé avec tout son contenu à la destruction.
class DossierTemp {
 public:
  explicit DossierTemp(std::string_view prefixe = "velmora");
  ~DossierTemp();
  DossierTemp(const DossierTemp&) = delete;
  DossierTemp& operator=(const DossierTemp&) = delete;

  const fs::path& chemin() const { return _chemin; }
  fs::path operator/(const fs::path& relatif) const { return _chemin / relatif; }
  // Chemin canonique (liens résolus), utile quand le code compare des chemins résolus.
  fs::path canonique() const;

 private:
  fs::path _chemin;
};

// Espace de travail temporaire : lecture et écriture de fichiers par chemin relatif.
class EspaceTemp : public DossierTemp {
 public:
  explicit EspaceTemp(std::string_view prefixe = "velmora-espace") : DossierTemp(prefixe) {}
  const fs::path& racine() const { return chemin(); }
  // Écrit `contenu` (octets tels quels) dans `relatif`, en créant les dossiers parents ; rend le chemin.
  fs::path ecrire(const fs::path& relatif, std::string_view contenu) const;
  // Lit tout le fichier ; lève std::runtime_error s'il ne peut être lu.
  std::string lire(const fs::path& relatif) const;
  bool existe(const fs::path& relatif) const;
  // Crée le dossier `relatif` (et ses parents) ; rend le chemin.
  fs::path creer_dossier(const fs::path& relatif) const;
};

// Pose des variables d'environnement et rend à la destruction les valeurs d'origine.
class VariablesEnv {
 public:
  VariablesEnv() = default;
  ~VariablesEnv();
  VariablesEnv(const VariablesEnv&) = delete;
  VariablesEnv& operator=(const VariablesEnv&) = delete;

  void poser(const std::string& nom, const std::string& valeur);
  void retirer(const std::string& nom);
  // Rend toutes les valeurs d'origine maintenant.
  void restaurer();

 private:
  void _retenir(const std::string& nom);
  std::map<std::string, std::optional<std::string>> _origines;
};

// Dossier courant du processus changé le temps d'un test, puis rendu à la destruction (même si le code
// essayé l'a changé entre-temps). Sans argument : seulement le rendre à la fin. Le dossier courant est
// commun à tout le processus : un test qui s'en sert ne lance pas de fil qui en dépende.
class DossierCourant {
 public:
  DossierCourant();
  explicit DossierCourant(const fs::path& dossier);
  ~DossierCourant();
  DossierCourant(const DossierCourant&) = delete;
  DossierCourant& operator=(const DossierCourant&) = delete;

 private:
  fs::path _avant;
};

// HOME temporaire (et XDG_CONFIG_HOME/XDG_DATA_HOME/XDG_CACHE_HOME/XDG_STATE_HOME retirés) : jamais le
// vrai ~/.velmora dans un test. Restauré à la destruction.
class HomeTemp {
 public:
  HomeTemp();
  const fs::path& chemin() const { return _dossier.chemin(); }
  fs::path operator/(const fs::path& relatif) const { return _dossier / relatif; }

 private:
  DossierTemp _dossier{"velmora-home"};
  VariablesEnv _env;
};

// Dossier de faux programmes placé en tête du PATH (restauré à la destruction).
class FauxProgrammes {
 public:
  FauxProgrammes();
  const fs::path& dossier() const { return _dossier.chemin(); }
  // Crée un programme exécutable `nom` ; `script` sans « #! » en tête est précédé de « #!/bin/sh ».
  // Rend le chemin du programme.
  fs::path creer(const std::string& nom, std::string_view script) const;
  // Le PATH posé (dossier des faux programmes suivi du PATH d'origine).
  std::string path() const;

 private:
  DossierTemp _dossier{"velmora-bin"};
  VariablesEnv _env;
};

// Lit un fichier entier (lève std::runtime_error s'il ne peut être lu).
std::string lire_fichier(const fs::path& chemin);
// Écrit un fichier entier (dossiers parents créés).
void ecrire_fichier(const fs::path& chemin, std::string_view contenu);

}  // namespace velmora::test
