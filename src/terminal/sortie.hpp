// Sortie vers le terminal : une trame s'assemble dans un tampon puis part en une seule écriture.
#pragma once

#include <string>
#include <string_view>

namespace velmora::terminal {

class Sortie {
 public:
  explicit Sortie(int fd = 1) : _fd(fd) {}

  int fd() const { return _fd; }
  // Le tampon de la trame en cours ; on y ajoute directement.
  std::string& tampon() { return _tampon; }
  void ajouter(std::string_view octets) { _tampon += octets; }
  // Écrit tout le tampon (écritures partielles reprises, EINTR, descripteur non bloquant attendu
  // avec poll), puis le vide en gardant sa capacité.
  // Sortie : faux si l'écriture a échoué (terminal fermé) ; le tampon est vidé dans tous les cas.
  bool envoyer();

 private:
  int _fd;
  std::string _tampon;
};

// Écrit `octets` en entier sur `fd` (mêmes reprises que `Sortie::envoyer`). Sortie : faux en cas d'échec.
bool ecrire_tout(int fd, std::string_view octets);

}  // namespace velmora::terminal
