// Lecture des réglages : mots vrai/faux et entiers lus avec souplesse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::reglages {

// « 1 », « true », « yes », « on » → vrai ; « 0 », « false », « off », « no » → faux
// (blancs retirés, casse indifférente) ; tout autre texte → absent (non réglé).
std::optional<bool> booleen(std::string_view mot);
bool est_vrai(std::string_view mot);
bool est_faux(std::string_view mot);

// Variable d'environnement : absente quand elle n'est pas définie.
std::optional<std::string> env(const char* nom);

// Entier décimal strict (blancs autour, signe, chiffres) ; absent sinon. Sature aux bornes de int64.
std::optional<std::int64_t> entier_decimal(std::string_view texte);

// Lecture souple d'un nombre entier : entier tel quel, décimal tronqué vers zéro, booléen 0/1,
// texte décimal avec blancs (entier ou décimal) ; sature aux bornes ; NaN et infini → absent.
std::optional<std::int64_t> entier_souple(const nlohmann::ordered_json& v);
std::int64_t entier_souple(const nlohmann::ordered_json& v, std::int64_t defaut);
// Borne `v` dans [bas, haut].
std::int64_t borner(std::int64_t v, std::int64_t bas, std::int64_t haut);

}  // namespace velmora::reglages
