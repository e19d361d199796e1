// Session du service cloud : le fichier de session, l'URL de base en vigueur et le jeton.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "socle/json.hpp"

namespace velmora {

#ifndef VELMORA_URL_CLOUD_PUBLIC
#define VELMORA_URL_CLOUD_PUBLIC "https://cloud.velmora.dev"
#endif
// URL de base du service public (schéma et hôte, sans « / » final) ; réglage de construction.
inline constexpr const char* URL_CLOUD_PUBLIC = VELMORA_URL_CLOUD_PUBLIC;

// ~/.velmora/cloud-session.json
std::filesystem::path chemin_session();
// L'objet de session ; objet vide quand le fichier manque, est illisible ou n'est pas un objet JSON.
json::Valeur lire_session();
// Écrit l'objet (une ligne, ASCII, sans fin de ligne) atomiquement, en mode 0600.
// Exceptions : std::filesystem::filesystem_error.
void _ecrire_meta(const json::Valeur& objet);
// Le jeton (`token`, blancs retirés, s'il n'est pas vide) va au coffre, le reste au fichier.
// Exceptions : celles du coffre et de `_ecrire_meta`.
void ecrire_session(const json::Valeur& payload);
// Efface le jeton rangé et le fichier de session ; n'échoue jamais.
void oublier_session();
bool _est_boucle_locale(std::string_view url);
// URL de base en vigueur : VELMORA_CLOUD_URL, sinon `api_url` de la session (une adresse de boucle locale
// y est remplacée par URL_CLOUD_PUBLIC, fichier réécrit), sinon URL_CLOUD_PUBLIC.
std::string url_cloud();
// Jeton en vigueur : VELMORA_CLOUD_TOKEN, sinon le coffre, sinon un ancien jeton du fichier de session,
// qui passe alors au coffre et ne quitte le fichier qu'une fois le coffre en mesure de le rendre.
std::string jeton_cloud();

}  // namespace velmora
