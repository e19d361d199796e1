// Interface commune des composants dessinables : ils se dessinent dans une zone de la grille et
// reçoivent les événements qui les concernent. Les coordonnées de souris sont relatives à la zone
// du dernier dessin.
#pragma once

#include "terminal/evenement.hpp"
#include "terminal/grille.hpp"

namespace velmora::terminal {

class Composant {
 public:
  virtual ~Composant() = default;
  // Nombre de lignes voulues pour `largeur` colonnes (la disposition le borne).
  virtual int hauteur_voulue(int largeur) {
    (void)largeur;
    return 1;
  }
  // Dessine dans `zone` (jamais hors d'elle). Peut placer le curseur de la grille.
  virtual void dessiner(Grille& grille, const Zone& zone) = 0;
  // Événements ; vrai quand le composant les prend.
  virtual bool souris(const Souris& s) {
    (void)s;
    return false;
  }
  virtual bool touche(const Touche& t) {
    (void)t;
    return false;
  }
  virtual bool collage(const Collage& c) {
    (void)c;
    return false;
  }
};

}  // namespace velmora::terminal
