// Interrupteurs de sûreté : lecture seule, bac à sable, réseau.
#include "securite.hpp"

#include <algorithm>

#include "agent/voisins.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora {

namespace {

// Text is trimmed and lowercased, so « TRUE » with spaces around it compares as « true ». An unset
// variable becomes empty text, which neither mot_vrai nor mot_faux accepts, so callers fall
// through to their own default.
std::string valeur_nette(const char* nom) {
  return texte::minuscules(texte::trim(reglages::env(nom).value_or("")));
}

bool mot_vrai(const std::string& v) { return v == "1" || v == "true" || v == "yes" || v == "on"; }
bool mot_faux(const std::string& v) { return v == "0" || v == "false" || v == "off" || v == "no"; }

// Turns an absent or empty choice into the word « auto » for choisir_backend;
// sandbox_backend_demande goes the other way and reports « auto » as absent.
std::optional<std::string> preference(const std::optional<std::string>& backend) {
  if (!backend || backend->empty()) return std::string("auto");
  return backend;
}

}  // namespace

bool est_outil_mutation(std::string_view nom) {
  return std::find(OUTILS_MUTATION.begin(), OUTILS_MUTATION.end(), nom) != OUTILS_MUTATION.end();
}

bool drapeau_env(const char* nom) { return mot_vrai(valeur_nette(nom)); }

bool lecture_seule_demandee(bool cli) { return cli || drapeau_env("VELMORA_READ_ONLY"); }

// Off is tested first, so cli_off wins when both flags are set, and either flag wins over the
// environment. An unrecognised word counts as no request.
std::optional<bool> sandbox_demande(bool cli_on, bool cli_off) {
  if (cli_off) return false;
  if (cli_on) return true;
  std::string v = valeur_nette("VELMORA_SANDBOX");
  if (mot_faux(v)) return false;
  if (mot_vrai(v)) return true;
  return std::nullopt;
}

std::optional<std::string> sandbox_backend_demande(const std::optional<std::string>& cli) {
  std::string brut;
  if (cli && !cli->empty()) brut = *cli;
  else brut = reglages::env("VELMORA_SANDBOX_BACKEND").value_or("");
  if (brut.empty()) brut = "auto";
  std::string v = texte::minuscules(texte::trim(brut));
  // Emptiness is tested again because blanks alone pass the check above and only become empty once
  // trimmed.
  if (v.empty() || v == "auto") return std::nullopt;
  return v;
}

bool sandbox_effectif(std::optional<bool> demande, const std::optional<std::string>& backend) {
  const auto& v = *voisins_par_defaut();
  if (demande.has_value() && !*demande) return false;
  // A forced request still gives false when no backend is found for the preference.
  if (demande.has_value()) return v.choisir_backend(preference(backend)).has_value();
  if (mot_faux(valeur_nette("VELMORA_SANDBOX"))) return false;
  return v.sandbox_disponible();
}

bool sandbox_network_autorise(bool cli_no_net) {
  if (cli_no_net) return false;
  // Absente ou vide : « 1 », le réseau est permis.
  auto v = reglages::env("VELMORA_SANDBOX_NETWORK");
  if (!v || v->empty()) return true;
  return !mot_faux(texte::minuscules(texte::trim(*v)));
}

std::string libelle_sandbox(std::optional<bool> demande, const std::optional<std::string>& backend) {
  if (!sandbox_effectif(demande, backend)) return "";
  // The automatic path above relies on sandbox_disponible and never asks choisir_backend, hence
  // the fallback to empty text.
  return voisins_par_defaut()->choisir_backend(preference(backend)).value_or("");
}

}  // namespace velmora
