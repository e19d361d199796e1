// Relais des touches du terminal vers un enfant qui met ce qu'il lance dans une autre session (le
// programme d'un bac à sable) : ses descendants n'ont plus de terminal de contrôle, aucune touche ne les
// atteint directement. Le programme garde le premier plan, reçoit Ctrl-C, Ctrl-\ et Ctrl-Z et les fait
// passer aux groupes des descendants. Sert à `executer_au_terminal` (`OptionsTerminal::relais_signaux`).
#pragma once

#include <chrono>
#include <vector>

#include <csignal>
#include <sys/types.h>

namespace velmora::processus {

// Les groupes de processus des descendants de `pid` (lui exclu), chacun une fois ; jamais le groupe de
// `pid` ni celui du programme. Lus dans /proc (vide quand /proc ne se lit pas). Jamais d'échec.
std::vector<pid_t> groupes_descendants(pid_t pid);

// Vrai quand `pid` a au moins un enfant.
bool a_un_enfant(pid_t pid);

// Un relais à la fois. Construit avant le lancement de l'enfant (aucune touche perdue entre les deux) :
// pose ses gestionnaires de SIGINT, SIGQUIT et SIGTSTP, qui ne font que noter le signal ; le destructeur
// remet les dispositions d'avant. Tout le reste se fait sur le fil qui attend l'enfant, dans `traiter`.
class RelaisSignaux {
 public:
  RelaisSignaux();
  ~RelaisSignaux();
  RelaisSignaux(const RelaisSignaux&) = delete;
  RelaisSignaux& operator=(const RelaisSignaux&) = delete;

  // L'enfant lancé, qui mène son propre groupe (hors du premier plan).
  void suivre(pid_t enfant);
  // À surveiller (POLLIN) : prêt quand un signal est arrivé.
  int descripteur() const { return _tube[0]; }
  // Délai d'attente (ms) jusqu'au prochain `surveiller` utile, -1 quand il n'y a plus rien à guetter.
  int attente_ms() const;
  // Relaie les signaux arrivés depuis le dernier appel :
  // - Ctrl-C, Ctrl-\ : le même signal aux groupes des descendants ; avant que l'enfant n'ait lancé quoi
  //   que ce soit, l'enfant est tué (SIGKILL : rien ne reste, aucun fichier core) ;
  // - Ctrl-Z : l'enfant et les groupes de ses descendants arrêtés (SIGSTOP : ces groupes n'ont pas de
  //   terminal, un SIGTSTP y serait ignoré), puis le programme arrêté comme par Ctrl-Z (sauf quand il
  //   ignorait SIGTSTP) ; à sa reprise, tous reprennent (SIGCONT).
  void traiter();
  // Tant que l'enfant n'a lancé aucun descendant (deux secondes au plus) : dès qu'il en a un, la limite
  // de taille des fichiers core de l'enfant seul est mise à 0 (ses descendants, déjà lancés, gardent
  // celle du programme). Appelé après chaque réveil.
  void surveiller();

 private:
  void _arreter_tout();

  int _tube[2] = {-1, -1};
  pid_t _enfant = -1;
  bool _limite_posee = false;
  std::chrono::steady_clock::time_point _debut{};
  struct sigaction _avant_int {}, _avant_quit {}, _avant_tstp {};
};

}  // namespace velmora::processus
