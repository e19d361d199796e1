// Octets venus de dehors rassemblés sous une borne, par morceaux : rien n'est recopié pendant que le tout
// grandit, et la mémoire tenue ne dépasse ce qui est reçu que de la place libre du dernier morceau (au
// plus `MORCEAU_MAX`, ou autant que reçu tant que le tout est plus petit). `prendre` joint les morceaux
// en une copie : à cet instant, la mémoire tenue est le double de ce qui est reçu (plus cette place
// libre), les morceaux rendus à mesure qu'ils sont copiés ; un tout d'un seul morceau est rendu sans
// copie. Au-delà de la borne, plus rien n'est gardé.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class Accumulateur {
 public:
  // Plus grand morceau neuf.
  static constexpr std::size_t MORCEAU_MAX = std::size_t{1} << 20;

  explicit Accumulateur(std::size_t borne = 0) : _borne(borne) {}  // 0 : sans borne

  // Ajoute `octets` ; faux, sans rien en garder, quand le tout passerait la borne.
  bool ajouter(std::string_view octets);
  std::size_t taille() const { return _taille; }
  bool vide() const { return _taille == 0; }
  // Mémoire réservée par les morceaux (leur capacité).
  std::size_t capacite() const;
  // Le tout d'un bloc ; l'accumulateur est vidé.
  std::string prendre();
  void vider();

 private:
  std::vector<std::string> _morceaux;  // chacun rempli jusqu'à sa capacité avant le suivant
  std::size_t _taille = 0;
  std::size_t _borne;
};

}  // namespace velmora
