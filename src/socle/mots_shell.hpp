// Mots d'une ligne selon les guillemets du shell POSIX : découpe sans expansion ni commentaire, et
// citation d'un mot entre apostrophes pour qu'un shell le reprenne tel quel.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::mots_shell {

// Ligne que la découpe ne peut lire : « No closing quotation » ou « No escaped character ».
class ErreurDecoupe : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Découpe en mots comme un shell POSIX, sans aucune expansion ni commentaire : espaces, tabulations,
// retours chariot et sauts de ligne séparent ; '…' garde tout ; "…" groupe, et une barre oblique
// inverse n'y échappe que « " » et « \ » ; ailleurs elle rend littéral le caractère suivant. Un mot
// entre guillemets vides donne un mot vide.
// Exceptions : ErreurDecoupe.
std::vector<std::string> decouper(std::string_view ligne);

// Le mot tel qu'un shell POSIX le relit à l'identique : '' pour un mot vide ; inchangé s'il n'est fait
// que de lettres et chiffres ASCII et de « %+,-./:=@_ » ; sinon entre apostrophes, chaque apostrophe
// intérieure devenant '"'"'.
std::string citer(std::string_view mot);

}  // namespace velmora::mots_shell
