// Disposition verticale : des rangées de hauteur fixe, conditionnelle ou pondérée se partagent la
// hauteur d'une zone ; une superposition pose des éléments flottants (menu) au-dessus d'un corps.
#pragma once

#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "terminal/composant.hpp"

namespace velmora::terminal {

// Contrainte de hauteur d'une rangée.
struct Hauteur {
  int min = 0;
  int max = INT_MAX;
  int preferee = 0;
  int poids = 0;  // > 0 : prend une part des lignes restantes
};
// Exactement `n` lignes.
inline Hauteur hauteur_fixe(int n) { return {n, n, n, 0}; }
// Au moins `min` lignes, puis une part `poids` du reste.
inline Hauteur hauteur_ponderee(int poids = 1, int min = 1) { return {min, INT_MAX, min, poids}; }
// Entre `min` et `max` lignes, selon ce que veut le contenu (`preferee`).
inline Hauteur hauteur_souple(int min, int max, int preferee) { return {min, max, preferee, 0}; }

// Répartit `total` lignes entre les contraintes : chacune reçoit son minimum, puis les lignes vont
// vers les hauteurs préférées (une à une, à tour de rôle), puis aux rangées pondérées au prorata de
// leur poids, sans dépasser les maximums. Quand les minimums ne tiennent pas, les rangées pondérées
// cèdent d'abord, puis les rangées du haut. Sortie : une hauteur (>= 0) par contrainte.
std::vector<int> repartir(const std::vector<Hauteur>& contraintes, int total);
// Même répartition, écrite dans `hauteurs` (sa mémoire resservant d'un appel à l'autre).
void repartir(const std::vector<Hauteur>& contraintes, int total, std::vector<int>& hauteurs);

// Une trame mesure puis dessine : la hauteur voulue demandée juste avant le dessin, à la même
// largeur, sert à ce dessin (conditions et contraintes ne sont évaluées qu'une fois par trame). Un
// dessin qui n'en suit pas une les évalue lui-même.
class Pile : public Composant {
 public:
  struct Rangee {
    std::shared_ptr<Composant> composant;
    // Contrainte, demandée à chaque dessin avec la largeur ; absente : la hauteur voulue du composant.
    std::function<Hauteur(int largeur)> hauteur;
    // Absente : toujours montrée ; sinon évaluée à chaque dessin.
    std::function<bool()> condition;
  };

  void ajouter(Rangee r) { _rangees.push_back(std::move(r)); }
  int hauteur_voulue(int largeur) override;
  void dessiner(Grille& grille, const Zone& zone) override;
  // Passe l'événement à la rangée sous le pointeur (coordonnées ramenées à elle).
  bool souris(const Souris& s) override;

 private:
  Hauteur _contrainte(Rangee& r, int largeur);
  // Évalue conditions et contraintes des rangées pour `largeur` dans `_montrees` et `_contraintes`.
  void _mesurer(int largeur);
  std::vector<Rangee> _rangees;
  std::vector<Zone> _zones;
  Zone _zone;
  // Mesure de la trame en cours (tampons gardés d'une trame à l'autre).
  std::vector<std::size_t> _montrees;
  std::vector<Hauteur> _contraintes;
  std::vector<int> _hauteurs;
  int _largeur_mesuree = -1;  // >= 0 : mesure faite par `hauteur_voulue`, pas encore dessinée
};

class Superposition : public Composant {
 public:
  struct Flottant {
    std::shared_ptr<Composant> composant;
    // Zone du flottant dans l'écran (la zone de la superposition), ou rien : caché.
    std::function<std::optional<Zone>(const Zone& ecran)> position;
  };

  explicit Superposition(std::shared_ptr<Composant> corps) : _corps(std::move(corps)) {}
  void ajouter(Flottant f) { _flottants.push_back(std::move(f)); }
  int hauteur_voulue(int largeur) override { return _corps->hauteur_voulue(largeur); }
  // Le corps d'abord, puis les flottants par-dessus (coupés à la zone) ; le curseur du corps reste.
  void dessiner(Grille& grille, const Zone& zone) override;
  // Les flottants montrés d'abord (du dernier au premier), puis le corps.
  bool souris(const Souris& s) override;
  bool touche(const Touche& t) override { return _corps->touche(t); }
  bool collage(const Collage& c) override { return _corps->collage(c); }

 private:
  std::shared_ptr<Composant> _corps;
  std::vector<Flottant> _flottants;
  std::vector<std::optional<Zone>> _zones;
  Zone _zone;
};

// Ramène un événement de souris dans le repère de `zone` (relatif à l'origine du parent).
inline Souris souris_relative(Souris s, const Zone& zone) {
  s.x -= zone.x;
  s.y -= zone.y;
  return s;
}

}  // namespace velmora::terminal
