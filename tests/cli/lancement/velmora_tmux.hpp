// Le vrai programme `velmora` lancé sous tmux dans un banc à lui : dossier personnel et espace
// temporaires, faux serveur de modèles (à scripter avant `lancer`), panneau de taille choisie.
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "cli/lancement/binaire.hpp"
#include "outils/tmux.hpp"
#include "socle/texte.hpp"

namespace velmora::test {

struct VelmoraTmux {
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
  std::unique_ptr<SessionTmux> t;
  // Lanceur placé devant le programme dans le script (arguments séparés par « ' ' », voir
  // `script_lancement`), par exemple un shell qui mène les tâches.
  std::string avant;

  // Lance `velmora args…` avec les variables `extra` en plus de l'environnement propre (TERM vaut
  // xterm-256color sauf quand `extra` en donne un autre).
  const SessionTmux& lancer(const std::vector<std::string>& args = {}, std::map<std::string, std::string> extra = {},
                            int colonnes = 100, int lignes = 45) {
    extra.emplace("TERM", "xterm-256color");
    std::string programme = avant + VELMORA_BINAIRE;
    for (const std::string& a : args) programme += "' '" + a;
    const processus::Environnement env = env_velmora(home.chemin(), serveur.url(), extra);
    t = std::make_unique<SessionTmux>(espace.ecrire("lancer.sh", script_lancement(espace.racine(), env, programme)),
                                      colonnes, lignes);
    return *t;
  }

  // Le processus lancé par le script du panneau (le premier enfant de son shell), -1 sans lui.
  pid_t pid_programme() const {
    const std::string shell = texte::trim(t->tmux({"list-panes", "-F", "#{pane_pid}"}).sortie.texte());
    std::ifstream f("/proc/" + shell + "/task/" + shell + "/children");
    long pid = -1;
    return (f >> pid) ? static_cast<pid_t>(pid) : -1;
  }
};

}  // namespace velmora::test
