// Petits classificateurs des résultats d'outils sur lesquels repose l'état d'une requête : résultat
// en erreur, chemin écrit, fichier créé, dépendance manquante, commande d'installation, nom de script
// jetable, extraits d'erreur, plan inachevé.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "socle/json.hpp"

namespace velmora {

class Plan;

// Vrai quand un résultat de `run` montre un programme ou un module manquant (code 127 ou message).
bool dependance_manquante(std::string_view resultat);
// Vrai quand les arguments d'un `run` (objet) tiennent une commande d'installation de paquets.
bool commande_install(const json::Valeur& args);
// Vrai quand le résultat est un objet JSON avec un membre `error` (jamais pour « exit_code: … »).
bool _outil_en_erreur(std::string_view resultat);
// Le chemin que nomme un résultat d'`edit` ou de `write` (`path`, `written`, `edited`), ou "".
std::string _chemin_resultat(std::string_view resultat);
// Vrai quand un résultat de `write` dit que le fichier a été créé.
bool _ecriture_nouvelle(std::string_view resultat);
// Vrai quand le nom du fichier ressemble à un script jetable (tmp_x.sh, extract-pdf.sh, temp.txt…).
bool fichier_helper(std::string_view chemin);
// Extraits courts (20 caractères avant, 60 après, lignes jointes) autour des marques d'erreur.
std::vector<std::string> _extraits_erreur(std::string_view texte, std::size_t max_n = 3);
// Vrai quand une todo du plan est encore « pending » ou « in_progress ».
bool _plan_inacheve(const Plan& plan);

}  // namespace velmora
