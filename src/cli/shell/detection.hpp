// Détection d'une ligne shell du prompt et expansion de son alias.
#pragma once

#include <string>
#include <string_view>

namespace velmora::shell {

// Vrai quand le premier mot de la ligne (blancs retirés, guillemets ôtés, en minuscules) est un verbe
// ou un alias du shell intégré. Une ligne vide, qui commence par « # » ou « / », ou que la découpe ne
// peut lire, n'en est pas une. Jamais d'échec.
bool is_shell_command(std::string_view line);

// Remplace un alias de tête par son expansion ; les mots suivants sont cités pour qu'un shell les relise
// à l'identique (espaces réduits à un blanc). Une ligne sans alias, ou illisible, revient inchangée.
std::string expand_aliases(std::string_view line);

}  // namespace velmora::shell
