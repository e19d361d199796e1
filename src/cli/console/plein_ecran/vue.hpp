// Vue sur le journal : première ligne pliée montrée, suivi de la fin, défilement par page et par
// molette, et contenu de la barre de retour en bas. Tout se joue sur le fil de l'interface, sauf
// `suivre`, qu'un redessin de l'accueil peut poser depuis un autre fil.
#pragma once

#include <atomic>
#include <functional>

#include "terminal/fragments.hpp"

namespace velmora::console::plein {

// Lignes pliées déplacées par un cran de molette.
inline constexpr int _PAS_MOLETTE = 3;

class Vue {
 public:
  int debut = 0;                    // ligne pliée sur la rangée du haut de la fenêtre
  std::atomic<bool> suivre{true};   // la vue suit la fin du journal
  int hauteur_vue = 1;              // hauteur de la fenêtre au dernier dessin de hauteur non nulle
  int pad = 0;                      // rangées blanches au-dessus d'un journal court au dernier dessin

  // Vrai quand on lit au-dessus de la fin (`n` : lignes pliées).
  bool decale(std::size_t n) const;
  // Déplace de `delta` lignes (positif : vers les plus anciennes).
  void defiler(long delta, std::size_t n);
  // Une page moins une ligne, vers le haut ou vers le bas.
  void page(bool vers_haut, std::size_t n);
  // Fixe `debut` pour `n` lignes dans une fenêtre de `h` rangées (à chaque dessin) et le rend.
  int debut_pour(std::size_t n, int h);
  // Remise au départ : en haut, suivant la fin.
  void reinitialiser() {
    debut = 0;
    suivre = true;
  }
};

// Contenu de la barre de retour : « ↓ », la plage montrée sur le total, « PgDn », l'aide.
terminal::Fragments _saut(const Vue& vue, std::size_t n);

}  // namespace velmora::console::plein
