// Outils communs aux lanceurs de processus du socle (`processus.cpp`, `processus_terminal.cpp`) :
// recherche du programme, vecteurs au format execve, posix_spawn aux signaux remis à zéro.
// Ne sert qu'au socle.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/types.h>

#include "socle/processus.hpp"

namespace velmora::processus::interne {

// Ferme `fd` s'il est ouvert et le met à -1.
void fermer(int& fd);
// « <cause en français>: '<objet>' ».
std::string message_systeme(int e, const std::string& objet);
// `v` au format execve (pointeurs sur les textes de `v`, terminés par nullptr).
std::vector<char*> vecteur_c(const std::vector<std::string>& v);
// Environnement de l'enfant au format execve ; `environ` quand `env` est absent (aucune copie).
char** preparer_env(const std::optional<Environnement>& env, std::vector<std::string>& txt,
                    std::vector<char*>& ptr);
// posix_spawn avec masque de signaux vide et dispositions par défaut chez l'enfant (SIGPIPE compris),
// dans une nouvelle session si `session` ; `groupe` : l'enfant mène un nouveau groupe (sans nouvelle
// session). Détruit `fa`. Rend 0 ou le code d'erreur.
int lancer(pid_t* pid, const std::string& chemin, posix_spawn_file_actions_t& fa, bool session, char** argv,
           char** envp, bool groupe = false);
// Code de sortie d'un statut de waitpid : le code, -signal quand tué, -1 sinon.
int code_de(int statut);
// Le chemin du programme à lancer pour `argv` (cherché dans le PATH de `env`), ou absent avec le texte
// de l'échec dans `erreur` : argument vide, programme introuvable ou qui ne peut être lancé, dossier de
// travail absent.
std::optional<std::string> programme_a_lancer(const std::vector<std::string>& argv,
                                              const std::optional<Environnement>& env,
                                              const std::optional<std::string>& cwd, std::string& erreur);

// Le programme arrêté comme par Ctrl-Z (SIGTSTP par défaut le temps de l'arrêt), sauf quand `avant`, la
// disposition de SIGTSTP à respecter, l'ignore ; rend la main à la reprise. Un groupe orphelin (pas de
// shell pour le reprendre) n'est pas arrêté : l'appel rend la main aussitôt.
void arreter_comme_ctrl_z(const struct sigaction& avant);

}  // namespace velmora::processus::interne
