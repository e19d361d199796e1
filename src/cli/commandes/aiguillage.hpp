// Aiguillage des lignes « / » : découpe de la ligne en mots selon les guillemets du shell POSIX,
// recherche du gestionnaire dans la table des 21 commandes et appel avec la session.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commandes/session.hpp"
#include "socle/mots_shell.hpp"

namespace velmora::commandes {

// Ligne que la découpe ne peut lire : « No closing quotation » ou « No escaped character ».
using ErreurSyntaxe = mots_shell::ErreurDecoupe;

// Un gestionnaire : la session et les mots après la commande (guillemets retirés, casse gardée).
using Gestionnaire = void (*)(Session& session, const std::vector<std::string>& args);

// Découpe en mots comme un shell POSIX (mots_shell::decouper).
// Exceptions : ErreurSyntaxe.
std::vector<std::string> decouper_ligne(std::string_view ligne);

// La table mot de commande → gestionnaire : les commandes du registre (COMMANDS), dans son ordre,
// chacune avec son gestionnaire. Bâtie au premier usage, jamais modifiée ensuite.
// Exceptions : std::logic_error quand une commande du registre n'a pas de gestionnaire, ou l'inverse.
const std::vector<std::pair<std::string, Gestionnaire>>& table_gestionnaires();

// Vrai quand la ligne, blancs retirés aux bouts, commence par « / ».
bool is_command(std::string_view line);

// Découpe la ligne, passe le mot de commande en minuscules et appelle son gestionnaire. Une ligne
// mal formée ou une commande inconnue donne une ligne d'erreur ; une ligne vide ne fait rien.
// Exceptions : celles qui sortent d'un gestionnaire passent telles quelles.
void run(std::string_view line, Session& session);

}  // namespace velmora::commandes
