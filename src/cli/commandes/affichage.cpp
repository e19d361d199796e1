/*
 * Prints command messages to the full-screen journal or to the standard streams, and formats
 * sizes, JSON values and turn counts for them.
 */
#include "cli/commandes/affichage.hpp"

#include <cstdio>

#include "cli/console/ecran.hpp"
#include "cli/console/flux.hpp"
#include "socle/texte.hpp"

namespace velmora::commandes {

void out(std::string_view text, bool err) {
  console::Ecran& ecran = console::ecran();
  if (ecran.actif()) {
    ecran.ecrire(std::string(text));
    if (!err) ecran.ecrire("");
    return;
  }
  std::FILE* flux = err ? stderr : stdout;
  // The line ends are joined to the text first, so a single write carries the whole message.
  std::string s(text);
  s += err ? "\n" : "\n\n";
  console::ecrire_flux(flux, s);
  console::vider_flux(flux);
}

std::string fmt_size(std::int64_t n) {
  // Division drops the remainder: 1023 gives "1023o", 1536 gives "1Ko" and 5242880 gives "5Mo".
  if (n < 1024) return std::to_string(n) + "o";
  if (n < 1048576) return std::to_string(n / 1024) + "Ko";
  return std::to_string(n / 1048576) + "Mo";
}

std::int64_t user_turns(const json::Valeur& history) {
  std::int64_t n = 0;
  if (!history.is_array()) return 0;
  for (const auto& m : history)
    if (m.is_object()) {
      auto it = m.find("role");
      // The string test must come before get_ref, which throws on a value of another type.
      if (it != m.end() && it->is_string() && it->get_ref<const std::string&>() == "user") ++n;
    }
  return n;
}

std::int64_t user_turns(const Session& session) { return user_turns(session.agent->history.copie()); }

std::string texte_sur(const json::Valeur& valeur) {
  if (valeur.is_null()) return {};
  return texte::assainir(texte::texte_de(valeur));
}

}  // namespace velmora::commandes
