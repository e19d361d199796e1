// Découpe des lignes aux fins de ligne du système (LF, CR LF, CR, VT, FF, 0x1C–0x1E, U+0085, U+2028,
// U+2029), seize octets à la fois quand le processeur le permet (SSE2) : recherche des octets qui peuvent
// ouvrir une fin, découpe d'un flux morceau par morceau, comptage rapide des LF.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::lignes {

// Découpe d'un flux d'octets en lignes, morceau par morceau : les fins de ligne séparent ; une fin coupée
// entre deux morceaux est reconnue. `fragment` reçoit des octets de la ligne courante (jamais vides),
// `fin_ligne` est appelé à chaque fin.
class DecoupeurLignes {
 public:
  using Fragment = std::function<void(std::string_view)>;
  using FinLigne = std::function<void()>;
  void ajouter(std::string_view octets, const Fragment& fragment, const FinLigne& fin_ligne);
  // Nombre de LF d'un morceau dont les seules fins de ligne sont des LF, quand rien n'est retenu du
  // morceau précédent ; absent sinon, ou quand ses derniers octets pourraient ouvrir une autre fin avec
  // ceux du morceau suivant. Un tel morceau peut être compté sans être découpé (`sauter`).
  std::optional<std::size_t> fins_simples(std::string_view octets) const;
  // Passe un morceau compté par `fins_simples` sans rien livrer.
  void sauter(std::string_view octets);
  // Fin du flux : livre les octets retenus. Rend vrai quand une dernière ligne sans fin reste ouverte.
  bool terminer(const Fragment& fragment, const FinLigne& fin_ligne);

 private:
  void _traiter(std::string_view octets, bool dernier, const Fragment& fragment, const FinLigne& fin_ligne);
  std::string _retenu;
  bool _ouverte = false;
};

// Longueur de la fin de ligne qui commence à `p` (0 quand il n'y en a pas), dans un texte complet.
std::size_t longueur_fin(const char* p, const char* fin);
// Premier octet de [p, fin) qui peut ouvrir une fin de ligne (fin quand il n'y en a pas).
const char* prochain_candidat(const char* p, const char* fin);

}  // namespace velmora::lignes
