// Décodage de l'entrée du terminal : un analyseur « poussé » qui reçoit des octets (dans des
// lectures de n'importe quelle taille) et rend des événements. Il ne lit rien lui-même ; le temps lui
// est donné (`maintenant`), ce qui permet de départager Échap seul et séquence sans rien attendre.
//
// Reconnaît : UTF-8 (coupé n'importe où), touches de contrôle, CSI et SS3 avec modificateurs (flèches,
// Début/Fin, Page, Inser/Suppr, F1-F12, Maj-Tab), Alt+touche (Échap puis touche), souris SGR-1006 (et
// l'ancien codage X10 d'un terminal qui ignore 1006), collage encadré rendu en un seul événement.
// Une séquence inconnue, tronquée ou trop longue est avalée entière ; un octet UTF-8 invalide donne
// U+FFFD ; aucun octet d'une séquence d'échappement ne devient du texte tapé. « ESC ] » et « ESC P »
// ouvrent une chaîne du terminal (OSC, DCS) avalée jusqu'à BEL ou ST, sauf si rien ne les suit
// pendant le délai d'Échap : c'était alors Alt-] ou Alt-P.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/evenement.hpp"

namespace velmora::terminal {

class Decodeur {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // Échap suivi de rien pendant ce délai est la touche Échap.
  static constexpr std::chrono::milliseconds DELAI_ECHAP{50};
  // Une séquence commencée (CSI, SS3, OSC, UTF-8…) restée incomplète ce temps est abandonnée.
  static constexpr std::chrono::milliseconds DELAI_SEQUENCE{500};
  // Au-delà de tant d'octets de paramètres, une séquence est avalée sans être interprétée.
  static constexpr std::size_t PARAMETRES_MAX = 64;

  explicit Decodeur(std::chrono::milliseconds delai_echap = DELAI_ECHAP) : _delai_echap(delai_echap) {}

  // Ajoute des octets reçus à l'instant `maintenant` ; les événements complets sont ajoutés à
  // `sortie`, dans l'ordre. Une échéance dépassée est d'abord traitée comme par `expirer`.
  void ajouter(std::string_view octets, Instant maintenant, std::vector<Evenement>& sortie);
  std::vector<Evenement> ajouter(std::string_view octets, Instant maintenant);

  // Instant où `expirer` aura quelque chose à conclure (Échap seul, séquence incomplète) ; rien
  // sinon. La boucle en fait la limite de son attente.
  std::optional<Instant> echeance() const;
  // Conclut ce qui attend si l'échéance est atteinte : Échap seul devient la touche Échap, une
  // séquence incomplète est abandonnée, un UTF-8 incomplet donne U+FFFD.
  void expirer(Instant maintenant, std::vector<Evenement>& sortie);
  std::vector<Evenement> expirer(Instant maintenant);

  // Vrai pendant un collage encadré commencé et pas encore fini.
  bool dans_collage() const { return _etat == Etat::Collage; }

 private:
  enum class Etat : unsigned char {
    Libre,        // rien en cours
    Utf8,         // suite d'un caractère multi-octets
    Echap,        // ESC reçu : séquence, Alt+touche ou Échap seul
    Csi,          // ESC [ : paramètres, intermédiaires, final
    Ss3,          // ESC O : final
    Chaine,       // OSC, DCS : jusqu'à BEL ou ST
    ChaineEchap,  // ESC dans une chaîne : ST si « \ » suit
    Collage,      // entre ESC [200~ et ESC [201~
    SourisX10,    // ESC [ M puis trois octets
  };

  // Un octet, selon l'état : chaque état qui a ses règles a sa fonction.
  void _octet(unsigned char c, std::vector<Evenement>& sortie);
  void _octet_utf8(unsigned char c, std::vector<Evenement>& sortie);
  void _octet_echap(unsigned char c, std::vector<Evenement>& sortie);
  void _octet_csi(unsigned char c, std::vector<Evenement>& sortie);
  void _octet_ss3(unsigned char c, std::vector<Evenement>& sortie);
  void _octet_chaine(unsigned char c, std::vector<Evenement>& sortie);  // Chaine et ChaineEchap
  void _octet_collage(unsigned char c, std::vector<Evenement>& sortie);
  void _libre(unsigned char c, std::uint8_t mods, std::vector<Evenement>& sortie);
  void _csi(unsigned char final, std::vector<Evenement>& sortie);
  void _ss3(unsigned char final, std::vector<Evenement>& sortie);
  void _souris_sgr(const std::vector<int>& p, bool relache, std::vector<Evenement>& sortie);
  void _souris_x10(std::vector<Evenement>& sortie);
  std::vector<int> _parametres() const;
  void _debut_sequence();

  std::chrono::milliseconds _delai_echap;
  Etat _etat = Etat::Libre;
  Instant _dernier{};
  // UTF-8 en cours.
  char32_t _point = 0;
  int _restants = 0;
  unsigned char _bas = 0x80, _haut = 0xBF;
  std::uint8_t _mods_utf8 = MOD_AUCUN;
  // Séquence en cours.
  std::string _params;
  std::string _inter;
  char _prive = 0;
  bool _trop_long = false;
  std::string _x10;
  // Chaîne (OSC, DCS) en cours : son introducteur, et si rien n'a suivi.
  char _introducteur = 0;
  bool _chaine_vide = true;
  // Collage en cours.
  std::string _collage;
};

}  // namespace velmora::terminal
