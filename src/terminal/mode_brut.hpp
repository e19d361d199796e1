// Garde RAII du mode du terminal : mode brut ou cbreak, et modes d'écran (écran alternatif, curseur
// caché, souris, collage encadré). Le destructeur remet tout dans l'ordre inverse ; un signal de fin
// ou std::terminate le font aussi (voir restauration.hpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <termios.h>

namespace velmora::terminal {

enum class Genre : unsigned char {
  Brut,    // ni écho, ni ligne, ni touches de signal, ni traitement de la sortie (cfmakeraw)
  Cbreak,  // ni écho ni ligne ; les touches de signal restent actives
};

struct OptionsModeBrut {
  Genre genre = Genre::Brut;
  bool ecran_alternatif = false;
  bool curseur_masque = false;
  bool souris = false;   // 1000, 1002 et 1006 ; 1003 coupé
  bool collage = false;  // collage encadré (2004)
  // Jeter la frappe reçue et pas encore lue au passage dans le mode (sinon elle reste à lire).
  bool jeter_frappe = false;
  // Lecture sans attente (VMIN 0) : `read` rend aussitôt ce qui attend, ou 0 quand il n'y a rien
  // (sinon il attend un octet). Pour une boucle qui lit après `poll` : la frappe annoncée peut être jetée
  // entre les deux (Ctrl-C vide la file d'entrée), et la lecture ne doit pas attendre la touche suivante.
  bool lecture_sans_attente = false;
};

class ModeBrut {
 public:
  // Sauve les attributs de `fd_terminal`, passe dans le mode demandé après l'envoi de la sortie en
  // attente (la frappe non lue jetée si les options le disent) et écrit sur `fd_sortie` les séquences des modes d'écran,
  // en une écriture.
  // Exceptions : std::system_error si les attributs ne peuvent être lus ou posés (rien n'a changé).
  ModeBrut(int fd_terminal, int fd_sortie, OptionsModeBrut options);
  explicit ModeBrut(OptionsModeBrut options = {}) : ModeBrut(0, 1, options) {}
  ~ModeBrut();
  ModeBrut(const ModeBrut&) = delete;
  ModeBrut& operator=(const ModeBrut&) = delete;

  // Défait les modes d'écran puis remet les attributs sauvés, après l'envoi de la sortie en
  // attente (la frappe non lue reste). Idempotent ; ne lève rien.
  void restaurer() noexcept;
  // Remet le terminal comme avant pour un temps (réponse lue en mode normal, suspension) ; `reprendre`
  // relit les attributs et repasse dans le mode demandé comme à la construction.
  void suspendre() noexcept { restaurer(); }
  // Exceptions : std::system_error comme le constructeur.
  void reprendre();
  // Reprise après un arrêt venu d'ailleurs, pendant lequel un shell a pu changer les attributs ou
  // défaire les modes d'écran : le mode est reposé et ses séquences réécrites, sans rien défaire
  // d'abord (les attributs à remettre à la fin restent ceux d'origine). Sans effet hors du mode ; ne
  // lève rien.
  void reposer() noexcept;

  // Faux aussi quand le mode a été défait dès sa pose, le terminal étant rendu pour la fin du programme
  // (`restauration::fermer`).
  bool actif() const { return _jeton.has_value(); }
  const termios& origine() const { return _origine; }
  const OptionsModeBrut& options() const { return _options; }

  // Octets qui posent et qui défont les modes d'écran de `options` (rien pour un simple cbreak).
  static std::string octets_activation(const OptionsModeBrut& options);
  static std::string octets_restauration(const OptionsModeBrut& options);

 private:
  void _entrer();
  void _defaire_si_fermee() noexcept;

  int _fd_terminal;
  int _fd_sortie;
  OptionsModeBrut _options;
  termios _origine{};
  std::optional<std::size_t> _jeton;
};

}  // namespace velmora::terminal
