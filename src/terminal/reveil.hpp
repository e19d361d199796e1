// Réveil de la boucle d'entrée : un tube non bloquant (« self-pipe ») que l'on écrit depuis un
// gestionnaire de signal ou un autre fil, et que la boucle surveille avec l'entrée du terminal.
#pragma once

#include <atomic>
#include <csignal>

#include <poll.h>

namespace velmora::terminal {

class Reveil {
 public:
  // Exceptions : std::system_error si le tube ne peut être créé.
  Reveil();
  ~Reveil();
  Reveil(const Reveil&) = delete;
  Reveil& operator=(const Reveil&) = delete;

  // Descripteur à surveiller en lecture (poll).
  int fd_lecture() const { return _lecture; }
  // Descripteur où écrire un octet pour réveiller (pour un gestionnaire de signal qui le garde).
  int fd_ecriture() const { return _ecriture; }
  // Réveille la boucle. Sûr depuis un gestionnaire de signal et depuis n'importe quel fil ; un tube
  // plein suffit à réveiller, l'octet de trop est perdu sans dommage.
  void signaler() const noexcept;
  // Vide le tube (dans la boucle, après un réveil).
  void vider() const noexcept;

 private:
  int _lecture = -1;
  int _ecriture = -1;
};

// Ce qu'un détournement fait du masque des signaux du fil qui le crée.
enum class Blocage {
  aucun,         // le signal reste débloqué : son gestionnaire peut courir à tout moment
  hors_attente,  // bloqué dans ce fil, sauf pendant `attendre_descripteurs` : quand l'attente rend la
                 // main, le gestionnaire a fini, quel que soit le moment où il a été retardé
};

// Détourne un signal vers un réveil : tant que l'objet vit, le signal lève un drapeau et réveille
// la boucle, rien de plus (aucun travail dans le gestionnaire). Les détournements d'un même signal
// s'emboîtent : le plus récent reçoit le signal, et son destructeur remet celui d'avant (à détruire dans
// l'ordre inverse de la construction). Le drapeau est commun au signal : un signal reçu et pas encore
// lu passe du détournement d'autour au nouveau (réveil sonné), et de l'intérieur à celui d'autour.
// Avec `Blocage::hors_attente`, le fil qui crée l'objet doit aussi être celui qui le détruit et qui
// attend par `attendre_descripteurs` (un `poll` simple n'y recevrait jamais le signal) ; le destructeur
// remet le masque d'avant, le gestionnaire encore en place : un signal en suspens est consommé par le
// détournement, comme pendant sa vie.
// Exceptions : std::system_error si sigaction échoue ; std::invalid_argument pour un numéro hors bornes.
class SignalVersReveil {
 public:
  SignalVersReveil(int signal, const Reveil& reveil, Blocage blocage = Blocage::aucun);
  ~SignalVersReveil();
  SignalVersReveil(const SignalVersReveil&) = delete;
  SignalVersReveil& operator=(const SignalVersReveil&) = delete;

  // Vrai si le signal est arrivé depuis le dernier appel (le drapeau est remis à zéro).
  bool recu() noexcept;

 private:
  int _signal;
  struct sigaction _ancienne {};
  int _ancien_fd = -1;
  bool _bloque = false;  // ce détournement a bloqué le signal dans son fil
  sigset_t _masque_avant{};
};

// `poll` de `fds` pendant `delai_ms` (négatif : sans limite), durant lequel seulement les signaux
// détournés par ce fil avec `Blocage::hors_attente` sont débloqués (ppoll, de façon atomique).
// Sortie et erreurs : celles de ppoll (-1 et errno ; EINTR quand un tel signal l'a interrompu, son
// gestionnaire ayant alors fini).
int attendre_descripteurs(struct pollfd* fds, nfds_t n, int delai_ms);

}  // namespace velmora::terminal
