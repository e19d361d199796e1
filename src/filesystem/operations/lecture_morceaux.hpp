// Lecture d'un fichier ouvert par morceaux bornés, dans un tampon qui ne garde que les octets que
// l'appelant n'a pas encore laissés : la mémoire tenue est de l'ordre d'un morceau plus ce qui est gardé,
// quelle que soit la taille du fichier.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace velmora::lecture {

// Taille d'un morceau lu d'un coup, par défaut.
inline constexpr std::size_t MORCEAU = std::size_t{1} << 18;

// Taille d'un fichier ordinaire vue à son ouverture : la règle de fin de toutes les lectures de
// fichier. Une lecture courte qui mène jusqu'à cette taille est la fin, sans la lecture de plus qui
// rendrait 0 ; d'un tube ou d'un périphérique, rien n'est connu : seule la lecture qui rend 0 finit.
class TailleVue {
 public:
  TailleVue() = default;
  // Vue sur le fichier ouvert `fd`.
  explicit TailleVue(int fd);
  bool ordinaire() const { return _ordinaire; }
  std::size_t taille() const { return _taille; }
  // Vrai quand la lecture qui vient de rendre `n` octets sur `demande` a fini le fichier ; `lus` compte
  // tous les octets lus depuis le début, les siens compris.
  bool fin_apres(std::size_t lus, std::size_t n, std::size_t demande) const {
    return n == 0 || (_ordinaire && lus == _taille && n < demande);
  }

 private:
  bool _ordinaire = false;
  std::size_t _taille = 0;
};

class LectureMorceaux {
 public:
  // Reprend la lecture sur un nouveau fichier ouvert `fd` (non possédé) ; le tampon sert d'un fichier à
  // l'autre. `morceau` : octets demandés à chaque lecture (0 : MORCEAU).
  void commencer(int fd, std::size_t morceau);
  // Lit au moins un morceau (ou `au_moins` octets s'il est plus grand) à la suite des octets gardés, à
  // moins que le fichier ne finisse avant. Exceptions : std::system_error quand la lecture échoue.
  void lire(std::size_t au_moins = 0);
  // Lit jusqu'à garder au moins `n` octets, ou jusqu'à la fin du fichier.
  void lire_jusqua(std::size_t n);
  // Vrai quand tout le fichier a été lu.
  bool fin() const { return _fin_fichier; }

  // Les octets gardés ; invalidés par `lire`, `laisser` et `remplacer`.
  char* donnees() { return _tampon.get() + _debut; }
  std::size_t taille() const { return _fin - _debut; }
  std::string_view vue() const { return {_tampon.get() + _debut, _fin - _debut}; }

  // Oublie les `n` premiers octets gardés.
  void laisser(std::size_t n) { _debut += n; }
  // Remplace les octets gardés [debut, fin) par `par`.
  void remplacer(std::size_t debut, std::size_t fin, std::string_view par);

  // Rend le tampon quand il a grandi au-delà de `plafond` octets (une très longue ligne, par exemple).
  void rendre_si_plus_de(std::size_t plafond);

 private:
  // Place pour `n` octets de plus après les octets gardés, ramenés en tête du tampon.
  void _reserver(std::size_t n);

  std::unique_ptr<char[]> _tampon;
  std::size_t _capacite = 0;
  std::size_t _debut = 0, _fin = 0;  // octets gardés : [_debut, _fin)
  int _fd = -1;
  std::size_t _morceau = MORCEAU;
  TailleVue _vue;
  std::size_t _lus = 0;  // octets lus depuis le début du fichier
  bool _fin_fichier = false;
};

}  // namespace velmora::lecture
