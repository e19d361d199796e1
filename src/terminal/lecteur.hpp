// Le seul lecteur de l'entrée du terminal : attend des octets, un réveil ou une échéance.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "terminal/reveil.hpp"

namespace velmora::terminal {

using Horloge = std::chrono::steady_clock;
using Instant = Horloge::time_point;

class Lecteur {
 public:
  // `fd` : l'entrée (0 en général) ; `reveil` : tube surveillé en plus, ou aucun.
  explicit Lecteur(int fd = 0, const Reveil* reveil = nullptr)
      : _fd(fd), _reveil(reveil), _tampon(new char[TAILLE_LECTURE]) {}

  struct Attente {
    bool donnees = false;  // des octets ont été ajoutés à `recus`
    bool reveil = false;   // le réveil a sonné (il est vidé)
    bool fin = false;      // fin de l'entrée ou terminal fermé
    bool delai = false;    // l'échéance est passée sans rien d'autre
  };

  // Attend jusqu'à `echeance` (absente : sans limite) qu'arrivent des octets ou un réveil ; lit au
  // plus TAILLE_LECTURE octets en une lecture et les ajoute à `recus`. Un signal qui interrompt
  // l'attente la reprend avec le temps restant. L'attente passe par `attendre_descripteurs` : les
  // signaux que ce fil détourne avec `Blocage::hors_attente` n'arrivent que pendant elle.
  // Exceptions : std::system_error si poll échoue autrement que par une interruption.
  Attente attendre(std::optional<Instant> echeance, std::string& recus);

  static constexpr std::size_t TAILLE_LECTURE = 65536;

 private:
  int _fd;
  const Reveil* _reveil;
  std::unique_ptr<char[]> _tampon;  // une lecture, sans remise à zéro à chaque appel
};

}  // namespace velmora::terminal
