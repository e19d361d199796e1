// Aides des mesures de la session plein écran : une trame de l'écran dessinée hors terminal (vidage
// de la file, disposition, grille, peintre), comme la boucle d'application la fait à chaque dessin.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cli/console/ecran_plein.hpp"
#include "cli/console/plein_ecran/disposition.hpp"
#include "terminal/application.hpp"
#include "terminal/completion.hpp"
#include "terminal/grille.hpp"
#include "terminal/peintre.hpp"

namespace velmora::bench {

struct SansCompletion : terminal::Completeur {
  void get_completions(const terminal::Document&, const terminal::EvenementCompletion&,
                       const std::function<bool(terminal::ElementCompletion&&)>&) override {}
};

// L'écran, sa disposition bâtie sur /dev/null, une grille et un peintre de la taille d'un terminal.
class TramePleinEcran {
 public:
  explicit TramePleinEcran(console::EcranPlein& e, int colonnes = 160, int lignes = 50)
      : _e(e), _nul(::open("/dev/null", O_RDWR)), _grille(colonnes, lignes) {
    _c = console::plein::_construire(e, std::make_shared<SansCompletion>(), _nul, _nul);
  }
  ~TramePleinEcran() { ::close(_nul); }
  // Une trame : file vidée, disposition dessinée, différence peinte ; rend le nombre d'octets peints.
  std::size_t dessiner() {
    _e._avant_rendu();
    _grille.ouvrir_trame();  // comme la boucle d'application : par-dessus la trame précédente
    _c.racine->dessiner(_grille, _grille.zone());
    _grille.fermer_trame();
    _octets.clear();
    _peintre.peindre(_grille, _octets);
    return _octets.size();
  }

 private:
  console::EcranPlein& _e;
  int _nul;
  console::plein::Construction _c;
  terminal::Grille _grille;
  terminal::Peintre _peintre;
  std::string _octets;
};

}  // namespace velmora::bench
