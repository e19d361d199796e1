// Lecture des réglages : mots vrai/faux et entiers lus avec souplesse.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "socle/json.hpp"

namespace velmora::reglages {

// Réglage d'environnement inutilisable (un entier qui n'en est pas un, un délai qui n'est pas un nombre…) :
// le message nomme la variable et le texte fautif ; au démarrage, le programme s'arrête avec le statut 1.
class ReglageInvalide : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// « 1 », « true », « yes », « on » → vrai ; « 0 », « false », « off », « no » → faux
// (blancs retirés, casse indifférente) ; tout autre texte → absent (non réglé).
std::optional<bool> booleen(std::string_view mot);
bool est_vrai(std::string_view mot);
bool est_faux(std::string_view mot);

// Variable d'environnement : absente quand elle n'est pas définie.
std::optional<std::string> env(const char* nom);

// Entier décimal écrit en texte : blancs Unicode autour, un signe facultatif, des chiffres ASCII avec
// au plus un « _ » entre deux chiffres (« 1_000 ») ; absent sinon (« 3.5 », « abc », « », « 1__0 »).
// Sature aux bornes de int64.
std::optional<std::int64_t> entier_decimal(std::string_view texte);

// Lecture souple d'un nombre entier : entier tel quel, décimal tronqué vers zéro, booléen 0/1,
// texte lu par `entier_decimal` (un texte « 3.5 » n'est pas un entier) ; sature aux bornes ;
// NaN, infini, null, liste et objet → absent.
std::optional<std::int64_t> entier_souple(const json::Valeur& v);
std::int64_t entier_souple(const json::Valeur& v, std::int64_t defaut);
// Borne `v` dans [bas, haut].
std::int64_t borner(std::int64_t v, std::int64_t bas, std::int64_t haut);

// Valeur de vérité d'une valeur JSON : faux pour false, null, zéro, le texte vide, la liste vide et
// l'objet vide ; vrai pour toute autre valeur (le texte "false" compris).
inline bool vrai(const json::Valeur& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<std::int64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

}  // namespace velmora::reglages
