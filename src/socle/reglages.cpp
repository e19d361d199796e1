/*
 * Turns loosely written settings, from the environment or from JSON, into booleans and 64-bit
 * integers. Input that cannot be read comes back as nullopt, so a caller can tell an unset value
 * from false or zero, while numbers out of range stick to the nearest int64 bound. JSON strings go
 * through the same digit parser as plain text.
 */
#include "socle/reglages.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "socle/texte.hpp"

namespace velmora::reglages {

namespace {

constexpr std::int64_t maxi = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t mini = std::numeric_limits<std::int64_t>::min();

}  // namespace

std::optional<bool> booleen(std::string_view mot) {
  const std::string m = texte::minuscules(texte::trim(mot));
  if (m == "1" || m == "true" || m == "yes" || m == "on") return true;
  if (m == "0" || m == "false" || m == "off" || m == "no") return false;
  return std::nullopt;
}

// An empty optional equals neither true nor false, so an unknown word such as "maybe" makes both
// this and est_faux return false.
bool est_vrai(std::string_view mot) { return booleen(mot) == true; }

bool est_faux(std::string_view mot) { return booleen(mot) == false; }

std::optional<std::string> env(const char* nom) {
  const char* v = std::getenv(nom);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::int64_t> entier_decimal(std::string_view texte_brut) {
  const std::string t = texte::trim(texte_brut);
  std::size_t i = 0;
  bool negatif = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negatif = t[i++] == '-';
  if (i >= t.size()) return std::nullopt;
  // Accumulation en négatif : |min| > max.
  std::int64_t v = 0;
  bool sature = false;
  bool chiffre_avant = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '_') {
      if (!chiffre_avant || i + 1 >= t.size() || t[i + 1] < '0' || t[i + 1] > '9') return std::nullopt;
      chiffre_avant = false;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    chiffre_avant = true;
    const int d = c - '0';
    // Once saturated, the loop still runs so that a bad character further on rejects the text.
    if (!sature) {
      // The division rounds toward zero, giving the lowest v for which v * 10 - d still fits. With
      // v at -922337203685477580, d = 8 passes and lands exactly on mini, while d = 9 saturates.
      if (v < (mini + d) / 10) {
        sature = true;
      } else {
        v = v * 10 - d;
      }
    }
  }
  if (sature) return negatif ? mini : maxi;
  if (negatif) return v;
  return v == mini ? maxi : -v;
}

std::optional<std::int64_t> entier_souple(const json::Valeur& v) {
  switch (v.type()) {
    case json::Valeur::value_t::number_integer:
      return v.get<std::int64_t>();
    case json::Valeur::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(maxi) ? maxi : static_cast<std::int64_t>(u);
    }
    case json::Valeur::value_t::number_float: {
      const double d = v.get<double>();
      if (std::isnan(d) || std::isinf(d)) return std::nullopt;
      const double t = std::trunc(d);
      // 2^63 is exact as a double but maxi is not, hence >= here and a strict < for -2^63, which
      // fits.
      if (t >= 9223372036854775808.0) return maxi;
      if (t < -9223372036854775808.0) return mini;
      return static_cast<std::int64_t>(t);
    }
    case json::Valeur::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case json::Valeur::value_t::string:
      return entier_decimal(v.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

std::int64_t entier_souple(const json::Valeur& v, std::int64_t defaut) {
  return entier_souple(v).value_or(defaut);
}

std::int64_t borner(std::int64_t v, std::int64_t bas, std::int64_t haut) {
  if (v > haut) v = haut;
  // Tested last, so bas wins if bas > haut.
  if (v < bas) v = bas;
  return v;
}

}  // namespace velmora::reglages
