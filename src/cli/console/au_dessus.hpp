// Les lignes affichées par les autres fils pendant qu'une ligne en cours de frappe (invite simple,
// ligne de frappe d'avance, question de confirmation) tient le bas du terminal : gardées pour le fil
// qui la dessine, qui les écrit au-dessus d'elle puis la redessine dessous.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "socle/verrou_ordonne.hpp"
#include "terminal/reveil.hpp"

namespace velmora::console {

class LignesRetenues {
 public:
  // Installe la sortie au-dessus (`installer_sortie_au_dessus`) : chaque ligne affichée hors plein
  // écran est gardée ici et sonne `reveil`, qui doit vivre plus longtemps que cet objet.
  explicit LignesRetenues(const terminal::Reveil& reveil);
  // Retire la sortie, puis écrit sur la sortie standard (sous PRINT_LOCK) les lignes qui n'ont pas été
  // prises ; une écriture qui échoue est perdue.
  ~LignesRetenues();
  LignesRetenues(const LignesRetenues&) = delete;
  LignesRetenues& operator=(const LignesRetenues&) = delete;

  // Les lignes gardées depuis la dernière prise, chacune finie par « \n » ; vide quand rien n'attend.
  std::string prendre();
  // Retire la sortie (les lignes suivantes ne viennent plus ici) et rend celles qui attendent encore.
  std::string retirer();

 private:
  struct Gardees {
    verrous::VerrouOrdonne m{verrous::Rang::GARDEES, "LignesRetenues::Gardees::m"};
    std::string texte;
  };
  std::shared_ptr<Gardees> _gardees;
  bool _installee = true;
};

// Écrit `t` sur la sortie standard et la vide, sous PRINT_LOCK. Exceptions : std::system_error.
void ecrire_sous_verrou(std::string_view t);

}  // namespace velmora::console
