// Erreurs du système dites en français : la cause d'une valeur d'errno, et le texte d'une exception
// du système (std::system_error, std::filesystem::filesystem_error) montrable à l'utilisateur.
// Les textes reçus d'un pair (serveur, modèle) ne passent jamais par ici.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::erreurs_systeme {

// La cause en français d'une valeur d'errno (« Permission refusée », « Nom de fichier trop long »…) ;
// « Erreur système N » pour une valeur hors de la table.
std::string cause(int erreur);
// La cause d'un code d'erreur : celle de la table pour une erreur du système (errno), le message de
// sa catégorie pour toute autre.
std::string cause(const std::error_code& code);

// « <cause>: '<objet>' », l'objet étant le chemin ou le programme concerné.
std::string avec_objet(int erreur, std::string_view objet);

// Texte français d'une exception :
// - filesystem_error d'errno : « [<contexte> : ]<cause>: '<chemin>'[ -> '<chemin 2>'] » ;
// - system_error d'errno : « [<contexte> : ]<cause> » ;
// - toute autre : son what() inchangé.
// Le contexte est le texte donné à la construction de l'exception, omis quand il n'est que le texte
// anglais du système pour la même erreur.
std::string message(const std::exception& e);

}  // namespace velmora::erreurs_systeme
