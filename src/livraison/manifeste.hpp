// Manifeste des versions publiées : cibles, limites de taille, règle des adresses de téléchargement,
// dépôt GitHub, choix de l'archive d'une cible, contrôle d'empreinte et ordre des versions.
// Hors `cible` et `url_manifeste`, qui lisent la plateforme et l'environnement, tout est pur.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "socle/json.hpp"

#include "livraison/erreur.hpp"
#include "socle/hachage.hpp"

namespace velmora::livraison {

// Les cibles publiées, dans l'ordre : système, « - », architecture.
inline constexpr std::array<std::string_view, 6> CIBLES = {"darwin-arm64",  "darwin-x64", "windows-x64",
                                                           "windows-arm64", "linux-x64",  "linux-arm64"};
// Plus gros manifeste téléchargé (un million d'octets).
inline constexpr std::size_t LIMITE_MANIFESTE = 1000000;
// Plus grosse archive téléchargée, et plus gros exécutable tiré d'une archive (200 Mio).
inline constexpr std::size_t LIMITE_ARCHIVE = 209715200;

#ifndef VELMORA_URL_SITE
#define VELMORA_URL_SITE "https://velmora.dev"
#endif
// Origine du site du produit (réglage de construction) : manifeste et script d'installation.
inline constexpr const char* URL_SITE = VELMORA_URL_SITE;
// Origine du service d'hébergement de code dont les releases portent les archives.
inline constexpr const char* URL_GITHUB = "https://github.com";

// Cible de publication de la machine : nom du système (« Darwin », « Linux », « Windows »…) puis nom de
// la machine (« x86_64 », « aarch64 », « AMD64 »…), ceux de la plateforme quand ils sont absents ou vides.
// Exceptions : LivraisonError (système, puis architecture, non pris en charge).
std::string cible(const std::optional<std::string>& systeme = std::nullopt,
                  const std::optional<std::string>& machine = std::nullopt);

// Adresse du manifeste du site : VELMORA_MANIFEST_URL quand elle est posée (même vide), sinon celle du
// site ; blancs retirés aux bouts.
std::string url_manifeste();
// « propriétaire/nom » sans blancs autour quand la valeur entière suit ce motif (lettres et chiffres ASCII,
// « _ », « . », « - »), sinon le texte vide.
std::string depot_valide(const std::optional<std::string>& valeur);

// Empreinte SHA-256 d'octets, en 64 chiffres hexadécimaux minuscules (socle/hachage).
using hachage::sha256_hex;
// Vrai quand le SHA-256 de `contenu` est `attendue` (blancs aux bouts et majuscules admis), comparé en
// temps constant. Une empreinte attendue mal formée rend faux sans rien calculer.
bool empreinte_ok(std::string_view contenu, std::string_view attendue);

// Vrai quand `asset` est un objet dont `url` est une adresse « https:// » admise et `sha256` une empreinte
// de 64 chiffres hexadécimaux (textes JSON tous deux).
bool asset_utilisable(const json::Valeur& asset);
// L'objet `cli.assets[nom_cible]` du manifeste s'il est utilisable ; aucune autre cible n'est essayée.
std::optional<json::Valeur> choisir(const json::Valeur& manifest, std::string_view nom_cible);
// Version annoncée : `cli.version`, sinon `version`, blancs et « v » minuscules de tête retirés ; peut être
// vide.
std::string version_manifeste(const json::Valeur& manifest);

// Suite de nombres d'une version (entiers sans borne, écrits en décimal sans zéro de tête) : morceaux
// séparés par « . », chacun lu par ses chiffres de tête (0 sans chiffre) ; jamais vide.
std::vector<std::string> _tuple_version(std::string_view valeur);
// Vrai quand la suite de `distante` est strictement plus grande que celle de `locale` (ordre
// lexicographique, valeurs numériques ; une suite qui prolonge l'autre est plus grande).
bool plus_recente(std::string_view distante, std::string_view locale);

}  // namespace velmora::livraison
