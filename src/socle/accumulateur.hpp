// Octets venus de dehors rassemblés sous une borne, par morceaux : rien n'est recopié pendant que le tout
// grandit (la mémoire prise suit ce qui est reçu, jamais son double), et une seule copie les joint à la
// fin. Au-delà de la borne, plus rien n'est gardé.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class Accumulateur {
 public:
  explicit Accumulateur(std::size_t borne = 0) : _borne(borne) {}  // 0 : sans borne

  // Ajoute `octets` ; faux, sans rien en garder, quand le tout passerait la borne.
  bool ajouter(std::string_view octets);
  std::size_t taille() const { return _taille; }
  bool vide() const { return _taille == 0; }
  // Le tout d'un bloc (rendu sans copie quand il tient dans un seul morceau) ; l'accumulateur est vidé.
  std::string prendre();
  void vider();

 private:
  std::vector<std::string> _morceaux;  // chacun rempli jusqu'à sa capacité avant le suivant
  std::size_t _taille = 0;
  std::size_t _borne;
};

}  // namespace velmora
