// Une session tmux sur un serveur à elle (fermé à la destruction) : lancement d'un script, touches
// envoyées, écran lu, attente d'un texte à l'écran.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "socle/processus.hpp"

namespace velmora::test {

class SessionTmux {
 public:
  // Lance `bash script` dans un panneau de `colonnes` × `lignes` ; `options` : commandes tmux passées
  // avant la création (« set -s set-clipboard on »…).
  explicit SessionTmux(const std::filesystem::path& script, int colonnes = 100, int lignes = 45,
                       const std::vector<std::vector<std::string>>& options = {});
  ~SessionTmux();
  SessionTmux(const SessionTmux&) = delete;
  SessionTmux& operator=(const SessionTmux&) = delete;

  processus::Resultat tmux(std::vector<std::string> args) const;
  void touches(std::vector<std::string> t) const;
  // Octets envoyés tels quels (« send-keys -l »), par exemple un rapport de souris.
  void litteral(const std::string& octets) const;
  // L'écran visible (rangées depuis 0), ou avec `historique` lignes d'historique en plus au-dessus.
  std::string ecran(int historique = 0) const;
  // Attend que l'écran (historique de 200 lignes compris) contienne `texte` `fois` fois au moins (10 s au plus).
  bool attendre(const std::string& texte, int fois = 1) const;
  // Rangée visible (depuis 0) qui contient `texte`, ou -1 ; la dernière quand `derniere`.
  int rangee(const std::string& texte, bool derniere = false) const;

 private:
  std::string _socket;
};

// Script qui lance `programme` dans un panneau : se place dans `dossier`, exporte `env` (les noms
// valables en shell), écrit `stty -a` avant et après dans stty-avant et stty-apres, affiche
// « statut=N » puis « FIN-DU-TEST », et garde le panneau ouvert.
std::string script_lancement(const std::filesystem::path& dossier, const processus::Environnement& env,
                             const std::string& programme);

}  // namespace velmora::test
