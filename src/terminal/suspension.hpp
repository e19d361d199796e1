// Arrêt et reprise par le contrôle des travaux, vus d'une boucle qui tient le terminal : SIGTSTP venu
// de dehors (`kill -TSTP`, un script) et SIGCONT lèvent un drapeau et réveillent la boucle, qui rend le
// terminal avant de s'arrêter et le reprend à la reprise. En mode brut, Ctrl-Z est une touche : seul un
// signal envoyé par un autre processus arrive ici.
#pragma once

#include <optional>

#include "terminal/reveil.hpp"

namespace velmora::terminal {

class Suspension {
 public:
  // Détourne SIGTSTP (sauf s'il est ignoré : le processus ne s'arrête pas, rien ne change) et SIGCONT
  // vers `reveil`, pour la vie de l'objet. À créer et détruire sur le fil de la boucle.
  // Exceptions : std::system_error si un gestionnaire ne peut être posé.
  explicit Suspension(const Reveil& reveil);
  Suspension(const Suspension&) = delete;
  Suspension& operator=(const Suspension&) = delete;

  // Vrai (une fois) si SIGTSTP est arrivé depuis le dernier appel.
  bool arret_demande() noexcept { return _arret && _arret->recu(); }
  // Vrai (une fois) si SIGCONT est arrivé depuis le dernier appel (reprise après un arrêt, quel
  // qu'il soit).
  bool reprise() noexcept { return _reprise.recu(); }

  // Arrête le processus comme SIGTSTP l'aurait fait sans détournement, et rend la main à sa reprise
  // (le SIGCONT de cette reprise est consommé). Un groupe orphelin (personne pour le reprendre) n'est
  // pas arrêté : le noyau laisse passer l'arrêt, l'appel revient aussitôt.
  void arreter();

 private:
  std::optional<SignalVersReveil> _arret;
  SignalVersReveil _reprise;
};

}  // namespace velmora::terminal
