// Aiguillage des lignes « / » : découpe de la ligne en mots selon les guillemets du shell POSIX,
// recherche du gestionnaire dans la table des 21 commandes et appel avec la session.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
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

using TableGestionnaires = std::vector<std::pair<std::string, Gestionnaire>>;

// Accorde les mots du registre, dans leur ordre, à leurs gestionnaires.
// Exceptions : std::logic_error quand un mot n'a pas de gestionnaire, ou qu'un gestionnaire a un mot
// absent des `mots`.
TableGestionnaires _accorder(const std::vector<std::string>& mots,
                             const std::unordered_map<std::string_view, Gestionnaire>& par_mot);

// La table mot de commande → gestionnaire : les commandes du registre (COMMANDS), dans son ordre,
// chacune avec son gestionnaire (`_accorder`). Bâtie une fois, jamais modifiée ensuite ; le
// lancement la bâtit d'abord (`preparer_aiguillage`), pour qu'un désaccord arrête le programme avant
// toute commande.
// Exceptions : std::logic_error quand une commande du registre n'a pas de gestionnaire, ou l'inverse.
const TableGestionnaires& table_gestionnaires();

// Bâtit la table au lancement. Exceptions : celles de `table_gestionnaires`.
void preparer_aiguillage();

// Vrai quand la ligne, blancs retirés aux bouts, commence par « / ».
bool is_command(std::string_view line);

// Découpe la ligne, passe le mot de commande en minuscules et appelle son gestionnaire. Une ligne
// mal formée ou une commande inconnue donne une ligne d'erreur ; une ligne vide ne fait rien.
// Exceptions : celles qui sortent d'un gestionnaire passent telles quelles.
void run(std::string_view line, Session& session);

}  // namespace velmora::commandes
