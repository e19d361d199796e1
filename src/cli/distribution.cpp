/*
 * Runs the commands recognised on the first command-line argument, printing plain lines and giving
 * back an exit status, or nothing when the argument is not one of them. Login asks the service for
 * a device code, sends the user to the browser, then polls until approval, refusal or deadline,
 * and saves the session only once a token has arrived. Logout and status start from the stored
 * token and treat the remote call as optional: its failure changes what is printed, not the local
 * outcome. Update compares the published manifest with the running version before downloading and
 * applying an archive.
 */
#include "cli/distribution.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <thread>

#include "agent/coffre.hpp"
#include "agent/fournisseur.hpp"
#include "agent/fournisseur_service.hpp"
#include "agent/fournisseur_session.hpp"
#include "livraison/installation.hpp"
#include "livraison/manifeste.hpp"
#include "socle/erreurs_systeme.hpp"
#include "socle/processus.hpp"
#include "socle/reglages.hpp"
#include "socle/http.hpp"
#include "socle/texte.hpp"
#include "version.hpp"

namespace velmora::distribution {

using ordered_json = velmora::json::Valeur;

namespace {

// Une ligne sur la sortie standard, écrite aussitôt.
void ecrire(std::string_view ligne) {
  std::fwrite(ligne.data(), 1, ligne.size(), stdout);
  std::fputc('\n', stdout);
  // Flushed on each line so that a message shows before the browser launch, poll or download that
  // follows it.
  std::fflush(stdout);
}

// Texte reçu du service rendu sûr pour le terminal, sur une seule ligne.
std::string montrable(std::string_view recu) {
  std::string r = texte::assainir(recu);
  // Newlines are replaced after the clean-up, so a value from the service cannot spread over
  // several output lines.
  std::replace(r.begin(), r.end(), '\n', ' ');
  return r;
}

bool commence_par(std::string_view s, std::string_view debut) { return s.substr(0, debut.size()) == debut; }

// Le membre `cle` d'un objet sous forme de texte ; absent, null, faux, zéro ou vide donnent le texte vide.
std::string texte_membre(const ordered_json& o, const char* cle) {
  if (!o.is_object()) return "";
  const auto it = o.find(cle);
  // A missing key and a falsy value take the same exit, so callers only have to test for an empty
  // text.
  if (it == o.end() || !reglages::vrai(*it)) return "";
  return texte::texte_de(*it);
}

// L'e-mail de `user` dans une réponse (un `user` qui n'est pas un objet compte comme vide).
std::string email_de(const ordered_json& reponse) {
  if (!reponse.is_object()) return "";
  const auto user = reponse.find("user");
  if (user == reponse.end() || !user->is_object()) return "";
  return texte_membre(*user, "email");
}

// Secondes lues dans une réponse de départ : nombre tronqué vers zéro, ou texte d'un entier ; absent ou
// vide (null, zéro, texte vide), ou illisible : `defaut` ; au moins 1.
std::int64_t secondes(const ordered_json& reponse, const char* cle, std::int64_t defaut) {
  // Borne haute : l'échéance reste représentable sur l'horloge monotone.
  constexpr std::int64_t MAXIMUM = 1'000'000'000;
  const auto it = reponse.find(cle);
  std::int64_t v = defaut;
  // A falsy value keeps the default: an "interval" of 0 gives 2 seconds, not the minimum of 1.
  if (it != reponse.end() && reglages::vrai(*it)) {
    if (it->is_boolean()) {
      v = 1;
    } else if (it->is_number_unsigned()) {
      // Capped while still unsigned: a value above the int64 range would otherwise turn negative
      // in the cast.
      v = static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), MAXIMUM));
    } else if (it->is_number_integer()) {
      // Only the low side is bounded here; a large positive value is brought down by the final
      // clamp.
      v = std::max<std::int64_t>(it->get<std::int64_t>(), -MAXIMUM);
    } else if (it->is_number_float()) {
      const double d = it->get<double>();
      // The bounds are tested before the cast, because converting a double outside the int64 range
      // is undefined behaviour. 2.9 becomes 2, and 0.4 becomes 0, which the clamp raises to 1.
      v = d >= static_cast<double>(MAXIMUM) ? MAXIMUM : (d <= -static_cast<double>(MAXIMUM) ? -MAXIMUM : static_cast<std::int64_t>(d));
    } else if (it->is_string()) {
      const std::string s = texte::trim(it->get<std::string>());
      std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
      // At least one digit must follow the optional sign, and nothing else: "+", "2.5" or "10s"
      // leave the default in place.
      const bool chiffres = i < s.size() && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(),
                                                        [](char c) { return c >= '0' && c <= '9'; });
      if (chiffres) {
        const std::string corps = s.substr(i);
        // Ten digits always fit in a long long, so stoll cannot throw for overflow; longer texts
        // skip it and take the maximum.
        v = corps.size() > 10 ? MAXIMUM : std::min<std::int64_t>(std::stoll(corps), MAXIMUM);
        // "-5" gives 5 here, then -5, and the clamp below returns 1.
        if (s[0] == '-') v = -v;
      }
    }
  }
  return std::clamp<std::int64_t>(v, 1, MAXIMUM);
}

// Réponse décodée d'un appel au service ; un corps de succès illisible compte comme une réponse sans
// objet.
ResultatCloud appeler(std::string_view methode, std::string_view chemin, const std::optional<ordered_json>& corps,
                      const std::string& jeton = "") {
  try {
    // Errors other than decoding pass through to the caller, which decides whether they end the
    // command.
    return appel_cloud(methode, chemin, corps, {.token = jeton});
  } catch (const ErreurDecodage&) {
    // With no payload, login stops on an unexpected answer, while status falls back to the locally
    // known e-mail.
    return ResultatCloud{200, std::nullopt};
  }
}

// Le jeton qui reste en vigueur après l'oubli de la session : « environnement », « magasin » ou vide.
std::string jeton_restant() {
  const char* env = std::getenv("VELMORA_CLOUD_TOKEN");
  // A variable holding only blanks counts as not set.
  if (env != nullptr && !texte::trim(env).empty()) return "environnement";
  if (!coffre::lire_jeton().empty() || !texte_membre(lire_session(), "token").empty()) return "magasin";
  return "";
}

}  // namespace

// --- Aiguillage ----------------------------------------------------------

std::optional<int> essayer_commande(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  const std::string& premier = args.front();
  if (premier == "-V" || premier == "version" || premier == "--version") {
    ecrire("velmora " + version());
    return 0;
  }
  if (premier == "--help" || premier == "-h" || premier == "help") {
    std::fwrite(_AIDE.data(), 1, _AIDE.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (premier == "login") return connexion();
  if (premier == "logout") {
    // Logout and status tell of trouble through their messages alone; the exit status stays 0.
    deconnecter();
    return 0;
  }
  if (premier == "status") {
    statut();
    return 0;
  }
  if (premier == "update") return mettre_a_jour();
  return std::nullopt;
}

// --- Connexion -----------------------------------------------------------

Temps temps_reel() {
  return Temps{[] { return std::chrono::steady_clock::now(); },
               [](std::chrono::seconds s) { std::this_thread::sleep_for(s); }};
}

void ouvrir_navigateur(const std::string& url) {
#if defined(__APPLE__)
  processus::lancer_detache({"open", url});
#elif defined(_WIN32)
  processus::lancer_detache({"rundll32", "url.dll,FileProtocolHandler", url});
#else
  processus::lancer_detache({"xdg-open", url});
#endif
}

int connexion() { return _connexion(temps_reel()); }

int _connexion(const Temps& temps) {
  ResultatCloud depart;
  try {
    depart = appeler("POST", api::DEVICE, ordered_json::object());
  } catch (const std::exception& e) {  // CloudError (injoignable) ou adresse du service inutilisable
    ecrire(e.what());
    return 1;
  }
  // The order matters: the payload is dereferenced only once it is known to be there.
  if (depart.status >= 400 || !depart.payload || !depart.payload->is_object()) {
    ecrire("Impossible d'ouvrir la connexion.");
    return 1;
  }
  const ordered_json& reponse = *depart.payload;
  const std::string code = texte_membre(reponse, "device_code");
  const std::string adresse = texte_membre(reponse, "verification_uri_complete");
  // The address must pass this check before it is printed and handed to the system's opener.
  if (code.empty() || !http::url_sure(adresse)) {
    ecrire("Réponse de connexion inattendue.");
    return 1;
  }
  ecrire("Ouverture du navigateur pour autoriser Velmora.");
  // Printed as well as opened, since a failed browser launch stays silent and the user can then
  // follow the address by hand.
  ecrire(montrable(adresse));
  ouvrir_navigateur(adresse);
  ecrire("En attente de validation…");

  // The result is at least 1 second, so a tiny or negative interval cannot make the loop spin.
  const std::chrono::seconds pause(secondes(reponse, "interval", 2));
  const std::chrono::seconds duree(secondes(reponse, "expires_in", 600));
  const auto echeance = temps.maintenant() + duree;
  // The first poll goes out at once. With the defaults and instant replies, polls fall at 0, 2, …
  // 598 seconds, 300 in all, and the test at 600 ends the loop. A poll already under way is not
  // cut short by the deadline.
  while (temps.maintenant() < echeance) {
    ResultatCloud r;
    try {
      r = appeler("POST", api::DEVICE_TOKEN, ordered_json{{"device_code", code}});
    } catch (const std::exception& e) {
      // A single failed poll ends the login; there is no retry.
      ecrire(e.what());
      return 1;
    }
    if (!r.payload || !r.payload->is_object()) {
      ecrire("Réponse de connexion inattendue.");
      return 1;
    }
    const ordered_json& p = *r.payload;
    const auto etat = p.find("status");
    const std::string statut_poll = etat != p.end() && etat->is_string() ? etat->get<std::string>() : "";
    // Only this case loops again; every other answer leaves the function.
    if (r.status == 200 && statut_poll == "pending") {
      temps.attendre(pause);
      continue;
    }
    const std::string jeton = texte_membre(p, "token");
    // An approval without a token is handled as a refusal, so an empty token is never saved.
    if (r.status == 200 && statut_poll == "approved" && !jeton.empty()) {
      const std::string email = email_de(p);
      try {
        // Saved before success is announced; the service address is stored beside the token.
        ecrire_session(ordered_json{{"token", jeton}, {"email", email}, {"api_url", url_cloud()}});
      } catch (const std::exception& e) {
        // Message du système (il nomme le fichier, jamais le jeton).
        ecrire(std::string("Impossible d'enregistrer la session : ") + erreurs_systeme::message(e));
        return 1;
      }
      ecrire("✓ Connexion réussie");
      if (!email.empty()) ecrire(montrable(email));
      return 0;
    }
    ecrire("Autorisation refusée ou expirée.");
    return 1;
  }
  ecrire("Délai dépassé. Relancez velmora login.");
  return 1;
}

// --- Déconnexion et état -------------------------------------------------

void deconnecter() {
  // Read before the session is forgotten, because the remote revocation needs it.
  const std::string jeton = jeton_cloud();
  if (!jeton.empty()) {
    try {
      // The reply is not examined: a refusal by the service does not stop the local logout either.
      appeler("POST", api::LOGOUT, std::nullopt, jeton);
    } catch (const std::exception&) {  // la révocation à distance peut échouer : la session est oubliée
    }
  }
  oublier_session();
  // Checked after the removal, so it reports what really remains rather than what was attempted.
  const std::string restant = jeton_restant();
  if (restant == "environnement")
    ecrire("Session fermée ici, mais VELMORA_CLOUD_TOKEN reste défini : ce jeton reste en vigueur.");
  else if (restant == "magasin")
    ecrire("Le jeton n'a pas pu être effacé : la session reste ouverte.");
  else
    ecrire("Session fermée.");
}

void statut() {
  ecrire("Velmora " + version());
  ecrire("API : " + montrable(url_cloud()));
  const std::string jeton = jeton_cloud();
  if (jeton.empty()) {
    ecrire("Session : non connecté");
    ecrire("Commande : velmora login");
    return;
  }
  const std::string email_local = texte_membre(lire_session(), "email");
  ResultatCloud r;
  try {
    // The token is checked by the service itself; the local e-mail only serves as a fallback for
    // display.
    r = appeler("GET", api::ME, std::nullopt, jeton);
  } catch (const CloudError&) {
    if (!email_local.empty()) ecrire("Session : " + montrable(email_local));
    ecrire("API momentanément injoignable. La session locale est conservée.");
    return;
  } catch (const std::exception& e) {  // adresse du service inutilisable
    ecrire(e.what());
    return;
  }
  if (r.status == 200 && r.payload && r.payload->is_object()) {
    // The service's e-mail wins over the stored one, and "connecté" is shown when both are empty.
    std::string email = email_de(*r.payload);
    if (email.empty()) email = email_local;
    ecrire("Session : " + (email.empty() ? std::string("connecté") : montrable(email)));
    return;
  }
  if (r.status == 401) {
    // The local session is left in place; this command only reports.
    ecrire("Session expirée. Relancez velmora login.");
    return;
  }
  // Reached for other statuses, such as 500, and for a 200 without a usable object.
  ecrire(email_local.empty() ? std::string("Session enregistrée.") : "Session : " + montrable(email_local));
}

// --- Mise à jour ---------------------------------------------------------

int mettre_a_jour() {
  const std::filesystem::path exe = processus::chemin_executable();
  return _mettre_a_jour({.destination = exe, .autonome = livraison::est_autonome(exe)});
}

int _mettre_a_jour(const OptionsMiseAJour& o) {
  // Decided before any network access, and not counted as a failure.
  if (!o.autonome) {
    ecrire("Cette installation de Velmora n'est pas l'exécutable autonome : elle ne se met pas à jour "
           "elle-même.");
    ecrire("Pour l'exécutable autonome :");
    ecrire(std::string("  curl -fsSL ") + livraison::URL_SITE + "/install.sh | sh");
    return 0;
  }
  ordered_json manifest, asset;
  try {
    const std::string nom = livraison::cible(o.systeme, o.machine);
    // Manifest and asset come from the same resolution, so the version compared below belongs to
    // the archive described by the asset.
    std::tie(manifest, asset) = livraison::resoudre(nom, o.sources);
  } catch (const livraison::LivraisonError& e) {
    ecrire(e.what());
    return 1;
  }
  const std::string distante = livraison::version_manifeste(manifest);
  const std::string locale = version();
  // An equal version stops here too. A manifest without a version cannot be compared, so the
  // update goes ahead.
  if (!distante.empty() && !livraison::plus_recente(distante, locale)) {
    ecrire("✓ Déjà à jour (" + montrable(locale) + ")");
    return 0;
  }
  ecrire("Téléchargement de " + (distante.empty() ? std::string("la mise à jour") : montrable(distante)) + "…");
  try {
    const std::string archive = livraison::telecharger(texte::texte_de(asset["url"]), livraison::LIMITE_ARCHIVE,
                                                       livraison::DELAI_TELECHARGEMENT, o.sources.ca);
    // The expected digest goes along with the archive and the destination. Any LivraisonError from
    // the download or this step gives status 1, and the success line is not reached.
    livraison::appliquer(archive, texte::texte_de(asset["sha256"]), o.destination);
  } catch (const livraison::LivraisonError& e) {
    ecrire(e.what());
    return 1;
  }
  ecrire("✓ Mise à jour installée. Relancez velmora.");
  return 0;
}

}  // namespace velmora::distribution
