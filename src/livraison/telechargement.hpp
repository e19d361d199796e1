// Téléchargements de la mise à jour et choix de la version publiée : adresse admise, certificat toujours
// vérifié, chaque redirection contrôlée avant d'être suivie, taille bornée, délai sur chaque attente.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "socle/json.hpp"

#include "livraison/manifeste.hpp"

namespace velmora::livraison {

// Où chercher et comment vérifier : les tests y mettent leur AC et leur faux service d'hébergement.
struct Sources {
  // Chemin du paquet d'AC (PEM) ; absent : celui du programme, sinon le magasin du système.
  std::optional<std::string> ca{};
  // Origine du service d'hébergement de code (« https:// »).
  std::string base_github = URL_GITHUB;
};

// Délais (secondes) d'un téléchargement : connexion, puis chaque attente de données.
inline constexpr double DELAI_TELECHARGEMENT = 120;
inline constexpr double DELAI_MANIFESTE = 30;

// Le corps entier de la réponse à un GET de `url` (en-têtes « User-Agent: velmora » et « Accept: */* »).
// Exceptions : LivraisonError « Adresse de téléchargement refusée. » (avant tout accès au réseau),
// « Redirection refusée. » (une étape ou l'adresse finale hors de la règle), « Téléchargement
// impossible. » (connexion, TLS, certificat, statut autre qu'un succès, délai), « Fichier trop
// volumineux. » (plus de `limite` octets).
std::string telecharger(const std::string& url, std::size_t limite, double timeout = DELAI_TELECHARGEMENT,
                        const std::optional<std::string>& ca = std::nullopt);
// Le manifeste à `url` : au plus LIMITE_MANIFESTE octets, délai de 30 s, UTF-8 strict, un objet JSON.
// Exceptions : celles de `telecharger` ; LivraisonError « Manifeste illisible. ».
json::Valeur telecharger_json(const std::string& url, const std::optional<std::string>& ca = std::nullopt);

// Le dépôt (« propriétaire/nom ») : VELMORA_GITHUB_REPO s'il est valide, sinon `cli.github_repo` du
// manifeste s'il est un texte valide, sinon le texte vide.
std::string _depot_depuis(const json::Valeur& manifest);
// Adresse du manifeste de la dernière release de `depot`.
std::string url_manifeste_github(const std::string& depot, const std::string& base_github = URL_GITHUB);

// Préfère la release GitHub quand le dépôt est connu, sinon le manifeste du site.
// Sortie : (le manifeste où l'archive a été trouvée, l'objet de l'archive de `nom_cible`).
// Exceptions : LivraisonError « Aucune version publiée pour cette machine. », ou l'échec de
// téléchargement retenu quand le manifeste du site est vide ou n'a pu être lu.
std::pair<json::Valeur, json::Valeur> resoudre(std::string_view nom_cible,
                                                                   const Sources& sources = {});

}  // namespace velmora::livraison
