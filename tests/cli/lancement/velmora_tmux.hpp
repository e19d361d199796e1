// Le vrai programme `velmora` lancé sous tmux dans un banc à lui : dossier personnel et espace
// temporaires, faux serveur de modèles (à scripter avant `lancer`), panneau de taille choisie.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/lancement/binaire.hpp"
#include "outils/tmux.hpp"

namespace velmora::test {

struct VelmoraTmux {
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
  std::unique_ptr<SessionTmux> t;

  // Lance `velmora args…` avec les variables `extra` en plus de l'environnement propre (TERM vaut
  // xterm-256color sauf quand `extra` en donne un autre).
  const SessionTmux& lancer(const std::vector<std::string>& args = {}, std::map<std::string, std::string> extra = {},
                            int colonnes = 100, int lignes = 45) {
    extra.emplace("TERM", "xterm-256color");
    std::string programme = VELMORA_BINAIRE;
    for (const std::string& a : args) programme += "' '" + a;
    const processus::Environnement env = env_velmora(home.chemin(), serveur.url(), extra);
    t = std::make_unique<SessionTmux>(espace.ecrire("lancer.sh", script_lancement(espace.racine(), env, programme)),
                                      colonnes, lignes);
    return *t;
  }
};

}  // namespace velmora::test
